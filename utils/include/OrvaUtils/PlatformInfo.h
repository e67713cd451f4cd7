// What the program knows about the panel it runs on: the hardware model code and the board GUID
// (tags 18 and 48 of the board's tag database) and the platform kind it was built for.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/Guid.h"

namespace OrvaUtils {

class PlatformInfoException : public Exception {
 public:
  using Exception::Exception;
};

// Platform kinds: 1 "WinCE-X86", 2 "WinCE-ARM", 3 "Win32", 4 "Win64". Anything else, and any other
// name (the match is exact and case-sensitive), raises PlatformInfoException "Unexpected platform type".
std::string PlatformKindName(int kind);
std::wstring PlatformKindNameW(int kind);
int PlatformKindFromName(const std::string& name);
int PlatformKindFromNameW(const std::wstring& name);

// Model name of a hardware model code; "unknown" for codes outside the table.
std::wstring ModelName(std::uint16_t code);

// Whether HKLM "Ident" "Name" equals name, ignoring case.
bool IsIdentName(const std::wstring& name);

// The adapter queries the TCP/IP adapter count needs: 0 on success, -1 on failure.
struct AdapterQueries {
  std::function<int(std::vector<std::wstring>& names)> names;
  std::function<int(std::vector<std::wstring>& protocols, const std::wstring& adapter)> bindings;
};
// The network adapter helpers (GetAdapterNames, GetAdapterBindings).
AdapterQueries PanelAdapterQueries();

// Adapters other than the virtual adapter "TXA1" that have "TCPIP" among their bindings.
int CountTcpipAdapters(const AdapterQueries& queries);
int CountTcpipAdapters();
// 1 -> 1027, 2 -> 1025, anything else -> 0.
std::uint16_t PlatformTypeFromAdapterCount(int count);

}  // namespace OrvaUtils

class PlatformInfo {
 public:
  static constexpr const wchar_t* kTagLibrary = L"Tagvault.dll";
  static constexpr std::int32_t kTypeTag = 18;
  static constexpr std::int32_t kGuidTag = 48;

  // The process-wide instance, built on first use.
  static PlatformInfo& Instance();

  // Tests build their own with another library name or adapter count.
  explicit PlatformInfo(std::wstring tagLibrary = kTagLibrary, std::function<int()> countAdapters = {});
  PlatformInfo(const PlatformInfo&) = delete;
  PlatformInfo& operator=(const PlatformInfo&) = delete;

  // The model code: from tag 18, or guessed (again on every call) when the tag could not be read.
  std::uint16_t GetPlatformType();
  bool HasGuid();
  // PlatformInfoException "Guid not present" when the board has none.
  OrvaUtils::Guid GetGuid();

  // Reads the tag database once; later calls answer what the first one did. False when the
  // library could not be loaded or opened.
  bool Load();
  // Writes a guess from the platform kind (and on ARM the TCP/IP adapter count) into the type,
  // without marking it as read.
  void GuessPlatformType();

  void SetPlatformType(std::uint16_t type);
  void SetGuid(const OrvaUtils::Guid& guid);

  // The platform kind the program was built for: 2 (WinCE-ARM).
  int kind = 2;

 private:
  bool LoadLocked();
  void GuessLocked();

  std::mutex lock_;
  std::wstring tagLibrary_;
  std::function<int()> countAdapters_;
  std::uint16_t type_ = 0;
  OrvaUtils::Guid guid_;
  bool loaded_ = false;
  bool loadResult_ = false;
  bool typeSet_ = false;
  bool guidSet_ = false;
};
