// A program whose only purpose is its version block (1.0.12.3), copied into panels as a manager file.
#include "repository/VersionBlock.h"

REPOSITORY_VERSION_BLOCK(1, 0, 12, 3);

int main() { return 0; }
