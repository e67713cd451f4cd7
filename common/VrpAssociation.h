// The ".vrp" file association under HKEY_CLASSES_ROOT, which opens a repository in the manager: the
// one writer of its keys, used by the resident helper at its start and by the manager's own
// component.
#pragma once

#include <string>

// A double quote, the manager path, a double quote, a blank, then %1 in double quotes.
std::wstring VrpOpenCommand(const std::wstring& managerPath);
// ".vrp" names "vrpfile" and its open command is the one for managerPath; any failure on the way
// (a missing key or value) counts as not configured.
bool IsVrpAssociationConfigured(const std::wstring& managerPath);
// Writes the association for managerPath, creating the keys that are missing, and flushes
// HKEY_CLASSES_ROOT.
void RegisterVrpFileAssociation(const std::wstring& managerPath);
