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
// (moved aside when the running program holds it) unless kept.
void CopyManagerBack(const std::wstring& folder, bool keep = false);
// Where CopyRepositoryToExternalDisk moves the repository: disk + "vrpBackupFile" + its name for
// one inside "\MMCMemory", the repository itself otherwise.
std::wstring RepositoryPathOnExternalDisk(const std::wstring& disk, const std::wstring& repository);
// Whether two files have the same MD5 digest; false when either cannot be read.
bool SameFileContent(const std::wstring& first, const std::wstring& second);
// The manager started from a "Vestrum" folder on the external disk while the card holds none (an
// image from 17 on formatted the card after an upgrade across it), with config.xml there recording
// a restore in progress: the folder is carried onto the card as CopyManagerBack does, the settings
// are read again from the card and the disk becomes a clean-up directory, so that this run goes on
// with the restore. False, with nothing changed, in every other case; throws what the copy throws.
bool InstallManagerFromExternalDisk(const std::wstring& programFolder);
// The manager started from a "Vestrum" folder on the external disk, without arguments, while
// config.xml beside it records a downgrade across image 17 whose first part is over and whose image
// the flash does not hold yet (a cut or a failure in its second run): the repository that run
// installs the image from, so that this run goes on with it. Empty in every other case.
std::wstring DowngradeToContinue(const std::wstring& programFolder);
