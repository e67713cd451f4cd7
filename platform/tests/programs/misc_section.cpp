// A second panel process for the shared-section tests, on the panel in PANEL_ROOT.
//   misc_section NAME SIZE read OUTFILE     maps the section and writes its first bytes up to the
//                                           first zero byte to the host file OUTFILE
//   misc_section NAME SIZE write TEXT       maps the section and writes TEXT at its start
// Exit code: 0 when the section was new, 1 when it existed (183), 10 + error on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ce/devmgr.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::wstring name;
  for (const char* p = argv[1]; *p; ++p) name += static_cast<wchar_t>(*p);
  ce::DWORD size = static_cast<ce::DWORD>(std::strtoul(argv[2], nullptr, 10));
  std::string command = argv[3];
  ce::HANDLE section = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, size,
                                              name.c_str());
  if (!section) return 10 + static_cast<int>(ce::GetLastError());
  bool existed = ce::GetLastError() == ce::ERROR_ALREADY_EXISTS;
  auto* view = static_cast<char*>(ce::MapViewOfFile(section, ce::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return 10 + static_cast<int>(ce::GetLastError());
  if (command == "write") {
    std::memcpy(view, argv[4], std::strlen(argv[4]));
  } else if (command == "read") {
    FILE* out = std::fopen(argv[4], "wb");
    if (!out) return 3;
    std::fwrite(view, 1, strnlen(view, size), out);
    std::fclose(out);
  } else {
    return 2;
  }
  ce::UnmapViewOfFile(view);
  ce::CloseHandle(section);
  return existed ? 1 : 0;
}
