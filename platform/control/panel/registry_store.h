// Administration of the panel's registry store, for the boot code, the panel tool and tests
// (control face). The store of the current panel is opened on the first call that needs it; when the
// panel's "\RegPart\Windows" folder (or the store in it) is missing it is rebuilt from the factory
// store in rom/, or made empty when the panel has none.
#pragma once

namespace ce {

// Makes the current store the factory store in rom/ (volatile keys left out).
// Raises PanelError naming what went wrong (as does DropVolatileRegistryKeys).
void SaveRegistryAsFactory();
// Boot: removes every volatile key with everything below it.
void DropVolatileRegistryKeys();
// Closes this process's connection to the store, so that its files can be removed or rebuilt; the
// next call opens it again. Handles opened before answer ERROR_INVALID_HANDLE.
void CloseRegistryStore();
// Whether the current panel has no store (cleared for a new image): the next boot rebuilds it from
// rom/ for the image in the NAND, so a mere read must not make one before that.
bool RegistryStoreMissing();

}  // namespace ce
