// A second panel process for the registry tests: acts on the registry of the panel in PANEL_ROOT.
//   registry_child set KEY NAME TEXT     creates HKLM\KEY, writes NAME as REG_SZ, flushes
//   registry_child expect KEY NAME TEXT  exit 0 when NAME holds TEXT, 3 when it differs, 4 when missing
//   registry_child delete KEY            deletes HKLM\KEY with its subtree
//   registry_child fill KEY PREFIX N     writes N values PREFIX0 .. PREFIX<N-1>
//   registry_child hammer KEY            writes, deletes and recreates without end (killed by the test)
// Any other failure exits with 10 + the registry error, capped at 255.
#include <cstdio>
#include <string>
#include <vector>

#include "../../src/internal.h"
#include "ce/registry.h"

namespace {

using namespace ce;

int Failed(LONG rc) {
  std::fprintf(stderr, "registry_child: error %d\n", static_cast<int>(rc));
  return rc + 10 > 255 ? 255 : rc + 10;
}

std::string Sz(const std::wstring& text) { return detail::ToUtf16Le(text + L'\0'); }

LONG Put(HKEY key, const std::wstring& name, const std::string& bytes, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

int Run(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const std::string& command = args[0];
  std::wstring path = detail::FromUtf8(args[1]);
  if (command == "delete") {
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    return rc ? Failed(rc) : 0;
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
  if (rc) return Failed(rc);
  if (command == "set" && args.size() == 4) {
    if ((rc = Put(key, detail::FromUtf8(args[2]), Sz(detail::FromUtf8(args[3]))))) return Failed(rc);
    return (rc = RegFlushKey(key)) ? Failed(rc) : 0;
  }
  if (command == "expect" && args.size() == 4) {
    std::wstring name = detail::FromUtf8(args[2]);
    DWORD size = 0;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size);
    if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return 4;
    if (rc) return Failed(rc);
    std::string data(size, '\0');
    if ((rc = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size)))
      return Failed(rc);
    return data == Sz(detail::FromUtf8(args[3])) ? 0 : 3;
  }
  if (command == "fill" && args.size() == 4) {
    int n = std::stoi(args[3]);
    for (int i = 0; i < n; ++i)
      if ((rc = Put(key, detail::FromUtf8(args[2] + std::to_string(i)), std::to_string(i), REG_BINARY)))
        return Failed(rc);
    return 0;
  }
  if (command == "hammer") {
    std::string block(1000, 'h');
    for (unsigned i = 0;; ++i) {
      block[i % block.size()] = static_cast<char>(i);
      if ((rc = Put(key, L"v" + std::to_wstring(i % 50), block, REG_BINARY))) return Failed(rc);
      if ((rc = Put(key, L"count", std::to_string(i), REG_BINARY))) return Failed(rc);
      HKEY sub = nullptr;
      if ((rc = RegCreateKeyExW(key, L"Sub\\Deeper", 0, nullptr, 0, 0, nullptr, &sub, nullptr))) return Failed(rc);
      if ((rc = Put(sub, L"x", block, REG_BINARY))) return Failed(rc);
      RegCloseKey(sub);
      if ((rc = RegDeleteKeyW(key, L"Sub"))) return Failed(rc);
    }
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "registry_child: %s\n", e.what());
    return 1;
  }
}
