// The version a file's version resource gives, as the menu shows it.
#pragma once

#include <string>

// "major.minor.bbb[.revision]" of the file's version resource, "<unknown>" without one.
std::wstring GetFileVersionText(const std::wstring& path);
