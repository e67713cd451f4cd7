// Moving live registry content to and from .reg files, for the host tools: export a key (or all four
// roots) as .reg bytes, import .reg bytes into the live registry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "OrvaUtils/RegistryTree.h"

namespace OrvaUtils::Registry {

// Copies the live key root\path with all its values and sub-keys into the tree, under the same path.
// A value of a type the tree has no class for throws RegistryException naming the value and key.
void CopyLiveKey(RegistryTree& tree, ce::HKEY root, const std::wstring& path);

// The .reg file (UTF-16LE with byte-order mark) of a key given by its full path
// ("HKEY_LOCAL_MACHINE\Software\Vendor"), of a whole root ("HKEY_USERS"), or of all four roots when
// the path is empty. Values stored directly under a root are included, and REG_DWORD_BIG_ENDIAN keeps
// its type (hex(5)). Keys nested deeper than the tree holds throw RegistryTreeException.
std::string ExportRegistry(const std::wstring& keyPath);

// The same bytes handed to sink in pieces as the keys are read, the byte-order mark first: memory
// stays bounded by the largest key's value names, whatever the export's size. On an error the
// pieces handed so far are what came before it.
using ExportSink = std::function<void(std::string_view bytes)>;
void ExportRegistry(const std::wstring& keyPath, const ExportSink& sink);

// Writes every key and value of a .reg file into the live registry and flushes it. The whole file is
// read first, so a damaged file (the reader's exceptions) writes nothing.
void ImportRegistry(std::string_view regFileBytes);
// The same for a .reg file in the panel's file system.
void ImportRegistryFile(const std::wstring& path);

// Creates every key of the tree in the live registry and writes every value with its own type,
// values under the roots included.
void WriteTreeToRegistry(const RegistryTree& tree);

}  // namespace OrvaUtils::Registry
