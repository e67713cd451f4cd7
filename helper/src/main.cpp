// VestrumHelper: the manager's resident helper on the panel.
#include "HelperMain.h"

int main() { return HelperMain(); }
