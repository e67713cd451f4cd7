// The resident helper's autorun: the check both programs make at start-up, the entry the helper
// writes, and the preparation of an older image so that it starts the helper after a restore.
#pragma once

#include <string>

#include "OrvaUtils/Exception.h"

class AutorunException : public OrvaUtils::Exception {
 public:
  AutorunException() = default;
};

// HKLM "init": "Launch61" holds the helper's path (any letter case) and "Depend61" exists.
bool IsHelperAutorunPresent();
// Writes that entry: "Launch61" = the helper's path (REG_SZ), "Depend61" = 32 00 (REG_BINARY); HKLM
// "init" must exist (RegistryException otherwise).
void ConfigureHelperAutorun();
// The same entry for a helper installed at helperPath.
void ConfigureHelperAutorun(const std::wstring& helperPath);
// The number after the family's firmware code and a full stop ("4613027C.12" gives 12), or -1.
int ParseOsImageVersionNumber(const std::wstring& imageVersion);
// AutorunException when a file step fails; the flash is locked again in every case.
void SetHelperAutorunForImage(const std::wstring& imageVersion);
