// The device manager (a stream driver activated from its key, used through its device name, and
// deactivated) and shared memory sections across panel processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/host/fs.h"
#include "../src/internal.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/modules.h"

namespace {

using ce::testing::TempPanel;

// Resolved through ProgramPath, so the path is relative to the folder of the test binary.
const std::string kDriverHost = "../lib/libplatform_testlib_testdriver.so";  // relative to bin/

ce::PanelConfig DriverConfig() {
  auto config = ce::PanelConfig::Default();
  // testdrv.dll is the panel's name for the host test library. nodeinit.dll names the same library
  // with TDR_Deinit listed. The NoDeinit case below expects activation through that name to fail
  // with ERROR_PROC_NOT_FOUND.
  config.libraries.push_back({L"testdrv.dll", kDriverHost, false, {}});
  config.libraries.push_back({L"nodeinit.dll", kDriverHost, false, {"TDR_Deinit"}});
  return config;
}

void SetSz(ce::HKEY key, const wchar_t* name, const std::wstring& text) {
  // REG_SZ data is UTF-16LE with its terminator included, so "TDR" is stored as 8 bytes.
  std::string bytes = ce::detail::ToUtf16Le(text + L'\0');
  ASSERT_EQ(ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                               static_cast<ce::DWORD>(bytes.size())),
            0);
}

void SetDword(ce::HKEY key, const wchar_t* name, ce::DWORD value) {
  ASSERT_EQ(ce::RegSetValueExW(key, name, 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&value), 4), 0);
}

// Writes a driver key; an empty text or a negative index leaves the value out.
void DriverKey(const std::wstring& path, const std::wstring& dll, const std::wstring& prefix, long index) {
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr), 0);
  if (!dll.empty()) SetSz(key, L"Dll", dll);
  if (!prefix.empty()) SetSz(key, L"Prefix", prefix);
  if (index >= 0) SetDword(key, L"Index", static_cast<ce::DWORD>(index));
  // Every key gets Order 100, whatever else is left out.
  SetDword(key, L"Order", 100);
  ce::RegCloseKey(key);
}

std::optional<std::wstring> ReadSz(const std::wstring& key, const wchar_t* name) {
  ce::HKEY k = nullptr;
  // A nonzero result from opening or querying, or a value that is not REG_SZ, reads as absent.
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k)) return std::nullopt;
  std::string bytes(256, '\0');
  ce::DWORD size = 256;
  ce::DWORD type = 0;
  ce::LONG rc = ce::RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<ce::BYTE*>(bytes.data()), &size);
  ce::RegCloseKey(k);
  if (rc || type != ce::REG_SZ) return std::nullopt;
  // size is the stored byte count including the terminator, so dropping its last 2 bytes leaves
  // the text. For example, "TDR1:" comes back as 12 bytes and keeps 10, which is five characters.
  bytes.resize(size >= 2 ? size - 2 : 0);
  return ce::detail::FromUtf16Le(bytes);
}

std::optional<ce::DWORD> ReadDword(const std::wstring& key, const wchar_t* name) {
  ce::HKEY k = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k)) return std::nullopt;
  ce::DWORD value = 0;
  ce::DWORD size = 4;
  // The type is not checked: any value whose query succeeds into 4 bytes is returned.
  ce::LONG rc = ce::RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<ce::BYTE*>(&value), &size);
  ce::RegCloseKey(k);
  if (rc) return std::nullopt;
  return value;
}

class DeviceManager : public ::testing::Test {
 protected:
  // The panel is built with the driver libraries before SetUp runs and destroyed after TearDown.
  // This means the library is freed while the panel still exists.
  DeviceManager() : panel_(DriverConfig()) {}
  void SetUp() override {
    // Stops early with a hint when the driver library was not built beside the test binary.
    ASSERT_EQ(::access(ce::testing::ProgramPath(kDriverHost).c_str(), R_OK), 0)
        << "the driver is built by the target platform_testlib_testdriver";
    // The test's own reference keeps the driver's journal alive across deactivation.
    module_ = ce::LoadLibraryW(L"testdrv.dll");
    ASSERT_NE(module_, nullptr);
    // TDR_Journal and TDR_Written are read straight from the loaded library, not through the
    // device.
    journal_ = reinterpret_cast<const char* (*)()>(ce::GetProcAddressW(module_, L"TDR_Journal"));
    written_ = reinterpret_cast<const char* (*)()>(ce::GetProcAddressW(module_, L"TDR_Written"));
    ASSERT_TRUE(journal_ && written_);
    // Records the journal text so far. Journal() strips this prefix, so each test sees only the
    // calls it caused.
    start_ = journal_();
  }
  void TearDown() override {
    if (module_) ce::FreeLibrary(module_);
  }
  // The driver's calls since the test began.
  std::string Journal() const { return std::string(journal_()).substr(start_.size()); }

  TempPanel panel_;
  ce::HMODULE module_ = nullptr;
  const char* (*journal_)() = nullptr;
  const char* (*written_)() = nullptr;
  std::string start_;
};

TEST_F(DeviceManager, ActivateOpenUseCloseDeactivate) {
  DriverKey(L"Drivers\\BuiltIn\\Test", L"testdrv.dll", L"TDR", 1);
  // The last argument is the client info. It shows up as ClientInfo 7 in the Active key.
  ce::HANDLE device = ce::ActivateDeviceEx(L"Drivers\\BuiltIn\\Test", nullptr, 0, reinterpret_cast<void*>(7));
  ASSERT_NE(device, nullptr) << ce::GetLastError();
  ASSERT_NE(device, ce::INVALID_HANDLE_VALUE);

  // The first activation takes Active key 01, and its device name is Prefix, then Index, then ":".
  EXPECT_EQ(ReadSz(L"Drivers\\Active\\01", L"Name"), L"TDR1:");
  EXPECT_EQ(ReadSz(L"Drivers\\Active\\01", L"Key"), L"Drivers\\BuiltIn\\Test");
  // Hnd holds the returned handle's value cut down to 32 bits.
  EXPECT_EQ(ReadDword(L"Drivers\\Active\\01", L"Hnd"),
            static_cast<ce::DWORD>(reinterpret_cast<std::uintptr_t>(device)));
  EXPECT_EQ(ReadDword(L"Drivers\\Active\\01", L"ClientInfo"), 7u);

  // Opened through a lower-case name, which shows that device names match without regard to case.
  ce::HANDLE h = ce::CreateFileW(L"tdr1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE) << ce::GetLastError();
  // One opener at a time: the driver's own error comes back.
  EXPECT_EQ(ce::CreateFileW(L"TDR1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), 1359u);

  char buffer[8] = {};
  ce::DWORD done = 0;
  ASSERT_TRUE(ce::ReadFile(h, buffer, 3, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "abc");
  // The driver serves 3 bytes. It refuses a 100-byte read with its own error, which reaches the
  // caller through GetLastError.
  EXPECT_FALSE(ce::ReadFile(h, std::vector<char>(100).data(), 100, &done, nullptr));
  EXPECT_EQ(ce::GetLastError(), 30u);
  ASSERT_TRUE(ce::WriteFile(h, "xyz", 3, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_STREQ(written_(), "xyz");
  ce::BYTE in[3] = {1, 2, 3};
  ce::BYTE out[3] = {};
  // Request 1 returns the input reversed, so {1,2,3} becomes {3,2,1}. Request 2 is refused by the
  // driver.
  ASSERT_TRUE(ce::DeviceIoControl(h, 1, in, 3, out, 3, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::vector<ce::BYTE>(out, out + 3), (std::vector<ce::BYTE>{3, 2, 1}));
  EXPECT_FALSE(ce::DeviceIoControl(h, 2, in, 3, out, 3, &done, nullptr));
  EXPECT_EQ(ce::GetLastError(), 87u);
  EXPECT_TRUE(ce::CloseHandle(h));

  // Deactivation removes both the Active key and the device name. A second call with the same
  // handle fails as invalid.
  ASSERT_TRUE(ce::DeactivateDevice(device));
  EXPECT_FALSE(ReadSz(L"Drivers\\Active\\01", L"Name"));
  EXPECT_EQ(ce::CreateFileW(L"TDR1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ce::DeactivateDevice(device));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  // The full sequence of driver calls in order, from init with its Active key path to deinit, with
  // close coming before deinit.
  EXPECT_EQ(Journal(),
            "init Drivers\\Active\\01\n"
            "open 3221225472 0\n"
            "read 3\nread 100\nwrite 3\nioctl 1\nioctl 2\n"
            "close\ndeinit\n");
  // Every request went through the device log.
  std::string log = ce::testing::ReadHostFile(panel_.root() + "/dev/log/TDR1.log");
  // Both the successful and the refused request appear in the device log with their input bytes.
  EXPECT_NE(log.find("0x00000001 in=010203 out=030201 -> 0"), std::string::npos) << log;
  EXPECT_NE(log.find("0x00000002 in=010203 out= -> 87"), std::string::npos) << log;
}

TEST_F(DeviceManager, ActiveKeysLeaveDriversPersistent) {
  // A panel whose registry has no "Drivers" yet: the volatile Active keys must not make it volatile.
  DriverKey(L"Elsewhere\\Test", L"testdrv.dll", L"TDR", 1);
  // The key sits outside Drivers, so the Active key made here is the first key created under
  // Drivers.
  ce::HANDLE device = ce::ActivateDeviceEx(L"Elsewhere\\Test", nullptr, 0, nullptr);
  ASSERT_NE(device, nullptr) << ce::GetLastError();
  ce::HKEY key = nullptr;
  // Creating a non-volatile key under Drivers must still succeed after the volatile Active key was
  // made beneath it.
  EXPECT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Persistent", 0, nullptr,
                                ce::REG_OPTION_NON_VOLATILE, 0, nullptr, &key, nullptr),
            ce::ERROR_SUCCESS);
  ce::RegCloseKey(key);
  EXPECT_TRUE(ce::DeactivateDevice(device));
}

TEST_F(DeviceManager, DeactivatingWithAnOpenHandleClosesItFirst) {
  // Index -1 leaves the value out, so the device takes the first free index from 1 and is named
  // TDR1:.
  DriverKey(L"Drivers\\BuiltIn\\Test", L"testdrv.dll", L"TDR", -1);  // no index: the first free from 1
  ce::HANDLE device = ce::ActivateDevice(L"Drivers\\BuiltIn\\Test", 0);
  ASSERT_NE(device, nullptr) << ce::GetLastError();
  EXPECT_EQ(ReadSz(L"Drivers\\Active\\01", L"Name"), L"TDR1:");
  ce::HANDLE h = ce::CreateFileW(L"TDR1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);

  // Deactivating while h is open closes the driver's side first, as the journal below shows.
  // Afterwards reads on h fail as invalid, yet CloseHandle on it still succeeds.
  ASSERT_TRUE(ce::DeactivateDevice(device));
  char buffer[4];
  ce::DWORD done = 0;
  EXPECT_FALSE(ce::ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ce::CloseHandle(h));
  EXPECT_EQ(Journal(), "init Drivers\\Active\\01\nopen 2147483648 0\nclose\ndeinit\n");
}

TEST_F(DeviceManager, TwoDevicesTakeTheirOwnActiveKeysAndNames) {
  DriverKey(L"Drivers\\BuiltIn\\A", L"testdrv.dll", L"TDR", 3);
  DriverKey(L"Drivers\\BuiltIn\\B", L"testdrv.dll", L"TDR", 3);
  // Both keys ask for TDR3:, so only the first activation can have it.
  ce::HANDLE first = ce::ActivateDevice(L"Drivers\\BuiltIn\\A", 0);
  ASSERT_NE(first, nullptr);
  // The same name again is refused, and leaves nothing behind.
  EXPECT_EQ(ce::ActivateDevice(L"Drivers\\BuiltIn\\B", 0), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_IN_USE);
  // Rewriting B's Index to 4 lets it activate. It takes Active key 02, which shows the refused
  // attempt kept no key.
  DriverKey(L"Drivers\\BuiltIn\\B", L"testdrv.dll", L"TDR", 4);
  ce::HANDLE second = ce::ActivateDevice(L"Drivers\\BuiltIn\\B", 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadSz(L"Drivers\\Active\\01", L"Name"), L"TDR3:");
  EXPECT_EQ(ReadSz(L"Drivers\\Active\\02", L"Name"), L"TDR4:");
  EXPECT_TRUE(ce::DeactivateDevice(first));
  EXPECT_TRUE(ce::DeactivateDevice(second));
  // Once both are deactivated, neither name opens.
  EXPECT_EQ(ce::CreateFileW(L"TDR3:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
}

TEST_F(DeviceManager, ActivationFailures) {
  // Each of these keys lacks or spoils one thing. InitFails differs only in the client info 0xBAD
  // passed below.
  DriverKey(L"Drivers\\NoDll", L"", L"TDR", 1);
  DriverKey(L"Drivers\\BadPrefix", L"testdrv.dll", L"TOOLONG", 1);
  // Index 10 is rejected with ERROR_INVALID_PARAMETER.
  DriverKey(L"Drivers\\BadIndex", L"testdrv.dll", L"TDR", 10);
  DriverKey(L"Drivers\\Unmapped", L"nothere.dll", L"TDR", 1);
  DriverKey(L"Drivers\\NoDeinit", L"nodeinit.dll", L"TDR", 1);
  DriverKey(L"Drivers\\Taken", L"testdrv.dll", L"BKL", 1);
  DriverKey(L"Drivers\\InitFails", L"testdrv.dll", L"TDR", 1);
  struct Case {
    const wchar_t* key;
    std::uintptr_t clientInfo;
    ce::DWORD error;
  } cases[] = {
      {L"Drivers\\Missing", 0, ce::ERROR_FILE_NOT_FOUND},
      {L"Drivers\\NoDll", 0, ce::ERROR_FILE_NOT_FOUND},
      {L"Drivers\\BadPrefix", 0, ce::ERROR_INVALID_PARAMETER},
      {L"Drivers\\BadIndex", 0, ce::ERROR_INVALID_PARAMETER},
      {L"Drivers\\Unmapped", 0, ce::ERROR_MOD_NOT_FOUND},
      {L"Drivers\\NoDeinit", 0, ce::ERROR_PROC_NOT_FOUND},
      {L"Drivers\\Taken", 0, ce::ERROR_DEVICE_IN_USE},  // "BKL1:" is the back-light
      {L"Drivers\\InitFails", 0xBAD, 1114},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ce::detail::ToUtf8(c.key));
    // Every case must return null, not INVALID_HANDLE_VALUE, and set its own error code.
    EXPECT_EQ(ce::ActivateDeviceEx(c.key, nullptr, 0, reinterpret_cast<void*>(c.clientInfo)), nullptr);
    EXPECT_EQ(ce::GetLastError(), c.error);
  }
  // A failed Init leaves neither an Active key nor a device.
  EXPECT_FALSE(ReadSz(L"Drivers\\Active\\01", L"Name"));
  EXPECT_EQ(ce::CreateFileW(L"TDR1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);
  // Failed activations release what they loaded. nodeinit.dll holds no references, and testdrv.dll
  // holds only the fixture's.
  EXPECT_EQ(ce::LoadedLibraryReferences(L"nodeinit.dll"), 0);
  EXPECT_EQ(ce::LoadedLibraryReferences(L"testdrv.dll"), 1);  // the test's own
}

// ---- Shared sections --------------------------------------------------------------------------

int RunSection(const TempPanel& panel, const std::string& name, const std::string& command, const std::string& arg) {
  // Runs the section helper on this panel with a name, a size of 4108, a command and an argument,
  // and returns its exit code. The helper exits with 1 when the section already existed and 0 when
  // it was new.
  return ce::testing::RunProgram(panel.root(),
                                 {ce::testing::ProgramPath("platform_misc_section"), name, "4108", command, arg});
}

TEST(SharedSection, WrittenByOneProcessReadByAnother) {
  TempPanel panel;
  ce::HANDLE section = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 4108,
                                              L"TagSection");
  ASSERT_NE(section, nullptr);
  // An error of 0 after the create means the section is new rather than opened.
  EXPECT_EQ(ce::GetLastError(), 0u);
  auto* view = static_cast<char*>(ce::MapViewOfFile(section, ce::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 4108), std::string(4108, '\0'));  // created zeroed
  std::memcpy(view, "from parent", 11);

  std::string out = panel.root() + "/section.out";
  EXPECT_EQ(RunSection(panel, "tagsection", "read", out), 1);  // existed; names without case
  EXPECT_EQ(ce::testing::ReadHostFile(out), "from parent");
  // The child writes "CHILD" over the first 5 bytes, so "from parent" becomes "CHILDparent" in the
  // parent's view.
  EXPECT_EQ(RunSection(panel, "TagSection", "write", "CHILD"), 1);
  EXPECT_EQ(std::string(view, 11), "CHILDparent");

  // Once the last holder lets go, the next creator gets a new, zeroed section.
  ASSERT_TRUE(ce::UnmapViewOfFile(view));
  ASSERT_TRUE(ce::CloseHandle(section));
  // With no handle or view left, the child creates a fresh section, exits with 0 and writes back
  // empty text.
  EXPECT_EQ(RunSection(panel, "TagSection", "read", out), 0);
  EXPECT_EQ(ce::testing::ReadHostFile(out), "");
}

TEST(SharedSection, ViewsHandlesAndErrors) {
  TempPanel panel;
  ce::HANDLE a = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 100000, L"S");
  ASSERT_NE(a, nullptr);
  // Another creator in the same process opens it and keeps its size.
  ce::HANDLE b = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READONLY, 0, 10, L"s");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  auto* writer = static_cast<char*>(ce::MapViewOfFile(a, ce::FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(ce::CloseHandle(a));  // the view outlives its handle
  writer[70000] = 'x';
  // A view starting at 65536 sees offset 70000 at index 70000 - 65536 = 4464.
  auto* reader = static_cast<const char*>(ce::MapViewOfFile(b, ce::FILE_MAP_READ, 0, 65536, 0));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader[70000 - 65536], 'x');

  struct Case {
    ce::HANDLE handle;
    ce::DWORD access;
    ce::DWORD offset;
    std::size_t size;
    ce::DWORD error;
  } cases[] = {
      {b, ce::FILE_MAP_WRITE, 0, 0, ce::ERROR_ACCESS_DENIED},  // a read-only handle
      {b, ce::FILE_MAP_READ, 100, 0, ce::ERROR_INVALID_PARAMETER},    // not on a 64 KB boundary
      {b, ce::FILE_MAP_READ, 131072, 0, ce::ERROR_INVALID_PARAMETER}, // past the end
      {b, ce::FILE_MAP_READ, 65536, 40000, ce::ERROR_INVALID_PARAMETER},
      {reinterpret_cast<ce::HANDLE>(0x7777), ce::FILE_MAP_READ, 0, 0, ce::ERROR_INVALID_HANDLE},
  };
  // Each bad request returns null with its error. 131072 starts past the 100000 bytes, and 65536 +
  // 40000 = 105536 runs past the end.
  for (const auto& c : cases) {
    EXPECT_EQ(ce::MapViewOfFile(c.handle, c.access, 0, c.offset, c.size), nullptr);
    EXPECT_EQ(ce::GetLastError(), c.error);
  }
  // A size of zero cannot create a section.
  EXPECT_EQ(ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 0, L"Empty"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ce::CreateFileMappingW(b, nullptr, ce::PAGE_READWRITE, 0, 16, L"OnAFile"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_SUPPORTED);
  // A 261-character name is too long.
  EXPECT_EQ(ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 16,
                                   std::wstring(261, L'n').c_str()),
            nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILENAME_EXCED_RANGE);

  // A name can never leave the sections folder.
  ce::HANDLE odd = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 16,
                                          L"..\\..\\fs\\escape");
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(ce::host::Exists(panel.root() + "/fs/escape"));
  EXPECT_TRUE(ce::CloseHandle(odd));

  EXPECT_TRUE(ce::UnmapViewOfFile(writer));
  // A view that was already unmapped is no longer known, so unmapping it again fails.
  EXPECT_FALSE(ce::UnmapViewOfFile(writer));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(ce::UnmapViewOfFile(reader));
  EXPECT_TRUE(ce::CloseHandle(b));
}

TEST(SharedSection, UnnamedSectionsAreOwnMemory) {
  TempPanel panel;
  ce::HANDLE a = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 64, nullptr);
  ce::HANDLE b = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 64, nullptr);
  ASSERT_TRUE(a && b);
  auto* x = static_cast<char*>(ce::MapViewOfFile(a, ce::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* y = static_cast<char*>(ce::MapViewOfFile(b, ce::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  x[0] = 1;
  // Unnamed sections share nothing: writing to one leaves the other at zero.
  EXPECT_EQ(y[0], 0);
  ce::UnmapViewOfFile(x);
  ce::UnmapViewOfFile(y);
  ce::CloseHandle(a);
  ce::CloseHandle(b);
}

}  // namespace
