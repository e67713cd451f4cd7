// The component libraries linked into the program make their components known to the repository's
// component factory. The list of libraries is the build's (manager/CMakeLists.txt), which generates
// the definition; the backup and the restore engine call this before they create a component.
#pragma once

// Registers every linked library's components, once per process; later calls do nothing.
void RegisterLinkedComponents();
