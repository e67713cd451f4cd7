// The file steps of a restore that crosses image 17: the manager, the repository and config.xml
// carried to the external disk, and the manager carried back onto the formatted card. Each throws
// OrvaUtils::Exception with the technician's text when it cannot be done.
#pragma once

#include <string>

// Empties disk + "Vestrum" (or makes it) and copies the manager's folder into it; that folder.
std::wstring CopyManagerToExternalDisk(const std::wstring& disk);
// A repository inside "\MMCMemory" moves to disk + "vrpBackupFile"; the path it has afterwards.
std::wstring CopyRepositoryToExternalDisk(const std::wstring& disk, const std::wstring& repository);
// config at configPath over disk + "Vestrum" + "config.xml".
void CopyConfigToExternalDisk(const std::wstring& disk, const std::wstring& configPath);
// The folder of the running manager over the manager's folder on the card; the folder then goes
// (moved aside when the running program holds it).
void CopyManagerBack(const std::wstring& folder);
// Whether two files have the same MD5 digest; false when either cannot be read.
bool SameFileContent(const std::wstring& first, const std::wstring& second);
