// Vestrum: backs up, clones and restores the panel.
#include "Program.h"
#include "repository/VersionBlock.h"

REPOSITORY_VERSION_BLOCK(2, 1, 0, 0);

int main() { return VestrumMain(); }
