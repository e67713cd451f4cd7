// The resident helper's autorun: the start-up check, and the preparation of an older image so that
// it starts the helper after a restore.
#pragma once

#include <string>

#include "OrvaUtils/Exception.h"

class AutorunException : public OrvaUtils::Exception {
 public:
  AutorunException() = default;
};

// HKLM "init": "Launch61" holds the helper's path (any letter case) and "Depend61" exists.
bool IsHelperAutorunPresent();
// The number after the family's firmware code and a full stop ("4613027C.12" gives 12), or -1.
int ParseOsImageVersionNumber(const std::wstring& imageVersion);
// AutorunException when a file step fails; the flash is locked again in every case.
void SetHelperAutorunForImage(const std::wstring& imageVersion);
