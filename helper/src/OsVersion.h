// The number of the panel's operating-system image: the text of HKLM "ORVA" "Version" after its
// first "." read as a decimal number ("4613027C.17" gives 17), 0 when the text has no ".". A missing
// key or value raises the registry exception.
#pragma once

#include <cstdint>
#include <string>

std::uint32_t GetOsVersion();
// The number in a version text, as GetOsVersion reads it.
std::uint32_t OsVersionNumber(const std::wstring& version);
