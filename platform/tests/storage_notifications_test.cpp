// Message queues, device notifications of attached and detached volumes (in this process and
// across panel processes), and the flash write lock seen by another process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/storage.h"

namespace {

using ce::testing::TempPanel;

// Builds queue options with zero flags, read or write access and the message limits. maxBytes
// defaults to DEVDETAIL_MAX_BYTES so that a whole device record fits in one message.
ce::MSGQUEUEOPTIONS Options(bool read, ce::DWORD maxMessages = 0, ce::DWORD maxBytes = ce::DEVDETAIL_MAX_BYTES) {
  return {sizeof(ce::MSGQUEUEOPTIONS), 0, maxMessages, maxBytes, read ? ce::TRUE : ce::FALSE};
}

// Reads one message, waiting up to timeout milliseconds. On failure it returns the last error as
// "<n>", so an empty queue compares as text, such as "<1460>".
std::string ReadOne(ce::HANDLE queue, ce::DWORD timeout = 0) {
  char buffer[ce::DEVDETAIL_MAX_BYTES];
  ce::DWORD got = 0, flags = 0;
  if (!ce::ReadMsgQueue(queue, buffer, sizeof buffer, &got, timeout, &flags)) return "<" + std::to_string(ce::GetLastError()) + ">";
  return std::string(buffer, got);
}

// The notification record of a block device, built by hand.
std::string Record(bool attached, const std::string& device) {
  // 16 fixed leading bytes, the same for every record built here. Then come 4 zero bytes, the
  // attach flag as a 4-byte little-endian value, the name's byte length with its zero, and the
  // UTF-16LE name. "DSK1:" gives (5+1)*2 = 12. The length and each character take one byte, so
  // names must be ASCII and at most 126 characters.
  std::string r = {'\xDA', '\xED', '\xE7', '\xA4', '\x75', '\xE5', '\x52', '\x42',
                   '\x9D', '\x6B', '\x41', '\x95', '\xD4', '\x8B', '\xB8', '\x65'};
  r += std::string(4, '\0');
  r += std::string{attached ? '\1' : '\0', 0, 0, 0};
  r += std::string{static_cast<char>((device.size() + 1) * 2), 0, 0, 0};
  for (char c : device) r += std::string{c, 0};
  return r + std::string(2, '\0');
}

// Two uppercase hex digits per byte, so 0xDA gives "DA"; this is the text the listening probe
// writes on each line.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Polls every 5 ms, at most 2000 times (about 10 s), then checks once more.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return std::filesystem::exists(path);
}

// Path of the helper program that the tests run in separate processes.
std::string Probe() { return ce::testing::ProgramPath("platform_storage_probe"); }

TEST(MsgQueue, EndsSizesAndTimeouts) {
  TempPanel panel;
  auto readOptions = Options(true, 1, 8);
  // At most one message of up to 8 bytes.
  ce::HANDLE reader = ce::CreateMsgQueue(L"probe", &readOptions);
  ASSERT_NE(reader, nullptr);
  auto writeOptions = Options(false, 1, 8);
  ce::HANDLE writer = ce::CreateMsgQueue(L"PROBE", &writeOptions);  // names fold case
  ASSERT_NE(writer, nullptr);
  // ERROR_ALREADY_EXISTS shows that the writer opened the reader's queue and not a new one.
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);

  EXPECT_EQ(ReadOne(reader), "<1460>");                                 // empty, no waiting
  EXPECT_EQ(ce::WaitForSingleObject(reader, 0), ce::WAIT_TIMEOUT);
  EXPECT_EQ(ce::WaitForSingleObject(writer, 0), ce::WAIT_OBJECT_0);  // room
  char text[] = "0123456789";
  EXPECT_FALSE(ce::WriteMsgQueue(writer, text, 9, 0, 0));  // larger than the queue's messages
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  // The reader's handle cannot write.
  EXPECT_FALSE(ce::WriteMsgQueue(reader, text, 2, 0, 0));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ACCESS_DENIED);
  ASSERT_TRUE(ce::WriteMsgQueue(writer, text, 4, 0, 0));
  EXPECT_FALSE(ce::WriteMsgQueue(writer, text, 4, 0, 0));  // one message at most
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_TIMEOUT);
  EXPECT_EQ(ce::WaitForSingleObject(reader, 0), ce::WAIT_OBJECT_0);

  ce::MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(ce::GetMsgQueueInfo(reader, &info));
  EXPECT_EQ(info.dwCurrentMessages, 1u);
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 1);

  char small[2];
  ce::DWORD got = 0, flags = 0;
  // A 2-byte buffer is too small for the 4-byte message, so the read fails and the message stays
  // queued.
  EXPECT_FALSE(ce::ReadMsgQueue(reader, small, sizeof small, &got, 0, &flags));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(ce::ReadMsgQueue(writer, small, sizeof small, &got, 0, &flags));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadOne(reader), "0123");  // the message waited for a larger buffer

  // A reader that waits is woken by a writer on another thread.
  std::thread late([&] {
    // The sleep lets the reader start waiting first; the write waits with INFINITE until there is
    // room.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ce::WriteMsgQueue(writer, text + 4, 3, ce::INFINITE, 0);
  });
  // The reader waits up to 5000 ms.
  EXPECT_EQ(ReadOne(reader, 5000), "456");
  late.join();
  EXPECT_TRUE(ce::CloseMsgQueue(writer));
  EXPECT_TRUE(ce::CloseMsgQueue(reader));
  // A second close of the same handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ce::CloseMsgQueue(reader));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  // maxBytes 0 is refused; maxMessages 0 is used elsewhere and accepted.
  auto bad = Options(true, 0, 0);
  EXPECT_EQ(ce::CreateMsgQueue(nullptr, &bad), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST(DeviceNotifications, PresentDevicesThenAttachAndDetach) {
  TempPanel panel;
  std::string usb = panel.root() + "/../usb";
  std::filesystem::create_directories(usb);
  // Attached before the request, so it shows up among the devices already present.
  ce::AttachVolume(L"USB Disk", usb);

  auto options = Options(true);
  ce::HANDLE queue = ce::CreateMsgQueue(nullptr, &options);
  // TRUE also asks for devices already present; each one arrives as an attach record.
  ce::HANDLE request = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue, ce::TRUE);
  ASSERT_NE(request, nullptr);
  // Devices present before the request come first.
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK1:"));
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK2:"));
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK5:"));
  // Nothing more follows, since exactly three stores were present.
  EXPECT_EQ(ReadOne(queue), "<1460>");

  // Without "all", only what happens from now on.
  auto options2 = Options(true);
  ce::HANDLE quiet = ce::CreateMsgQueue(nullptr, &options2);
  ce::HANDLE request2 = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, quiet, ce::FALSE);
  ASSERT_NE(request2, nullptr);
  EXPECT_EQ(ReadOne(quiet), "<1460>");

  std::string sd = panel.root() + "/../sd";
  std::filesystem::create_directories(sd);
  // Each event goes to every active request, in order: the SD attach, then the USB detach.
  ce::AttachVolume(L"SDMemory", sd);
  ce::DetachVolume(L"USB Disk");
  EXPECT_EQ(ce::WaitForSingleObject(queue, 0), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK3:"));
  EXPECT_EQ(ReadOne(queue), Record(false, "DSK5:"));
  EXPECT_EQ(ReadOne(quiet), Record(true, "DSK3:"));
  EXPECT_EQ(ReadOne(quiet), Record(false, "DSK5:"));

  // panel.xml keeps the state for every process.
  auto config = ce::PanelConfig::Parse(ce::testing::ReadHostFile(panel.root() + "/panel.xml"));
  EXPECT_TRUE(config.FindVolume(L"SDMemory")->attached);
  EXPECT_EQ(config.FindVolume(L"SDMemory")->hostDir, std::filesystem::canonical(sd).string());
  EXPECT_FALSE(config.FindVolume(L"USB Disk")->attached);

  // After its request stops, queue receives nothing, while quiet still gets the detach.
  EXPECT_TRUE(ce::StopDeviceNotifications(request));
  ce::DetachVolume(L"SDMemory");
  EXPECT_EQ(ReadOne(queue), "<1460>");
  EXPECT_EQ(ReadOne(quiet), Record(false, "DSK3:"));
  EXPECT_TRUE(ce::StopDeviceNotifications(request2));
  ce::CloseMsgQueue(queue);
  ce::CloseMsgQueue(quiet);
}

// A medium with two volumes: one store, a partition for each attached volume.
TEST(DeviceNotifications, MediumWithTwoVolumes) {
  auto config = ce::PanelConfig::Default();
  // The copy shares the USB Disk configuration, and so the device DSK5:, under a new name.
  ce::VolumeConfig second = *config.FindVolume(L"USB Disk");
  second.name = L"USB Disk2";
  config.volumes.push_back(second);
  TempPanel panel(config);
  std::string one = panel.root() + "/../one", two = panel.root() + "/../two";
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  auto options = Options(true);
  ce::HANDLE queue = ce::CreateMsgQueue(nullptr, &options);
  ce::HANDLE request = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue, ce::FALSE);

  ce::AttachVolume(L"USB Disk", one);
  // A lowercase name still finds "USB Disk2".
  ce::AttachVolume(L"usb disk2", two);
  // Each attached volume sends its own attach record for the one device.
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK5:"));
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK5:"));
  ce::HANDLE store = ce::OpenStore(L"DSK5:");
  ce::PARTINFO part{};
  part.cbSize = sizeof part;
  ce::HANDLE search = ce::FindFirstPartition(store, &part);
  ASSERT_NE(search, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::RecordText(part.szVolumeName), L"\\USB Disk");
  ASSERT_TRUE(ce::FindNextPartition(search, &part));
  EXPECT_EQ(ce::RecordText(part.szVolumeName), L"\\USB Disk2");
  EXPECT_NE(part.dwAttributes & ce::PARTITION_ATTRIBUTE_MOUNTED, 0u);
  EXPECT_FALSE(ce::FindNextPartition(search, &part));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NO_MORE_ITEMS);
  ce::FindClosePartition(search);

  // One volume leaves: the medium leaves and comes back with what is left on it.
  ce::DetachVolume(L"USB Disk");
  // The detach of one volume reports the device leaving and then arriving again, now with a single
  // partition.
  EXPECT_EQ(ReadOne(queue), Record(false, "DSK5:"));
  EXPECT_EQ(ReadOne(queue), Record(true, "DSK5:"));
  ce::DetachVolume(L"USB Disk2");
  EXPECT_EQ(ReadOne(queue), Record(false, "DSK5:"));
  EXPECT_EQ(ReadOne(queue), "<1460>");
  ce::CloseHandle(store);
  ce::StopDeviceNotifications(request);
  ce::CloseMsgQueue(queue);
}

TEST(DeviceNotifications, AttachRefusals) {
  TempPanel panel;
  std::string usb = panel.root() + "/../usb";
  std::filesystem::create_directories(usb);
  // Four refused attaches, each throwing PanelError.
  const std::vector<std::pair<std::wstring, std::string>> cases = {
      {L"Floppy", usb},                    // no such volume
      {L"MMCMemory", usb},                 // not an external volume
      {L"USB Disk", usb + "/missing"},     // no host folder
      {L"USB Disk", panel.root() + "/fs"}, // would show the panel's own files
  };
  for (const auto& [volume, dir] : cases) {
    SCOPED_TRACE(dir);
    EXPECT_THROW(ce::AttachVolume(volume, dir), ce::PanelError);
  }
  ce::AttachVolume(L"USB Disk", usb);
  // Attaching an attached volume and detaching a detached one also throw.
  EXPECT_THROW(ce::AttachVolume(L"USB Disk", usb), ce::PanelError);
  ce::DetachVolume(L"USB Disk");
  EXPECT_THROW(ce::DetachVolume(L"USB Disk"), ce::PanelError);
}

TEST(DeviceNotifications, ReachOtherPanelProcesses) {
  TempPanel panel;
  std::string usb = panel.root() + "/../usb";
  std::filesystem::create_directories(usb);
  std::string out = panel.root() + "/../listened";

  // Another process listens; this one attaches and detaches.
  int pid = ce::testing::StartProgram(panel.root(), {Probe(), "listen", "4", out});
  ASSERT_TRUE(WaitForFile(out + ".ready"));
  ce::AttachVolume(L"Hard Disk", usb);
  ce::DetachVolume(L"Hard Disk");
  ASSERT_EQ(ce::testing::WaitProgram(pid), 0);
  // Each line is one record in Hex: the two present stores, then the Hard Disk's DSK4: attach and
  // detach.
  EXPECT_EQ(ce::testing::ReadHostFile(out), Hex(Record(true, "DSK1:")) + "\n" + Hex(Record(true, "DSK2:")) + "\n" +
                                                Hex(Record(true, "DSK4:")) + "\n" + Hex(Record(false, "DSK4:")) + "\n");

  // This process listens; another attaches, and this process's view of the panel follows.
  auto options = Options(true);
  ce::HANDLE queue = ce::CreateMsgQueue(nullptr, &options);
  ce::HANDLE request = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue, ce::FALSE);
  // The attach runs in another process. This process gets the record within 10 s, and its own
  // panel config shows the volume attached.
  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "attach", "Hard Disk", usb}), 0);
  EXPECT_EQ(ReadOne(queue, 10000), Record(true, "DSK4:"));
  EXPECT_TRUE(panel.panel().Config()->FindVolume(L"Hard Disk")->attached);
  ce::HANDLE store = ce::OpenStore(L"DSK4:");
  EXPECT_NE(store, ce::INVALID_HANDLE_VALUE);
  ce::CloseHandle(store);
  ce::StopDeviceNotifications(request);
  ce::CloseMsgQueue(queue);

  // A process that never asked still sees the medium through the storage manager.
  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "detach", "Hard Disk"}), 0);
  EXPECT_EQ(ce::OpenStore(L"DSK4:"), ce::INVALID_HANDLE_VALUE);
}

TEST(FlashLock, SharedByPanelProcesses) {
  TempPanel panel;
  // The probe's write exits with 19 while the flash is locked and with 0 after unlocking, as the
  // checks show; a fresh panel starts locked.
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "write", "\\NANDFlash\\p.txt"}), 19);
  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "flash", "unlock"}), 0);
  // The unlock done by another process lets this process create files too.
  ce::HANDLE h = ce::CreateFileW(L"\\NANDFlash\\a.txt", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(h, ce::INVALID_HANDLE_VALUE);
  ce::CloseHandle(h);
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "write", "\\NANDFlash\\p.txt"}), 0);
  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "flash", "lock"}), 0);
  // After the other process locks again, creating a file here fails with ERROR_WRITE_PROTECT.
  h = ce::CreateFileW(L"\\NANDFlash\\b.txt", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_WRITE_PROTECT);
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {Probe(), "write", "\\NANDFlash\\p.txt"}), 19);
}

TEST(PanelTool, AttachDetachAndEmmc) {
  std::string tool = ce::testing::ProgramPath("panel");
  // Skips, and does not fail, when the panel tool binary is absent.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the panel tool is not built";
  TempPanel panel;
  std::string usb = panel.root() + "/../usb";
  std::filesystem::create_directories(usb);
  auto options = Options(true);
  ce::HANDLE queue = ce::CreateMsgQueue(nullptr, &options);
  ce::HANDLE request = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue, ce::FALSE);

  // The tool takes the panel root, and its notifications reach this process within 10 s. A second
  // attach of the same volume exits nonzero.
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {tool, "attach", panel.root(), "USB Disk", usb}), 0);
  EXPECT_EQ(ReadOne(queue, 10000), Record(true, "DSK5:"));
  EXPECT_NE(ce::testing::RunProgram(panel.root(), {tool, "attach", panel.root(), "USB Disk", usb}), 0);
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {tool, "detach", panel.root(), "USB Disk"}), 0);
  EXPECT_EQ(ReadOne(queue, 10000), Record(false, "DSK5:"));

  // Adds 300 to the counter of a fresh panel; a negative amount is refused and leaves it at 300.
  EXPECT_EQ(ce::testing::RunProgram(panel.root(), {tool, "emmc", panel.root(), "add", "300"}), 0);
  EXPECT_EQ(ce::EmmcWriteCounter(), 300u);
  EXPECT_NE(ce::testing::RunProgram(panel.root(), {tool, "emmc", panel.root(), "add", "-3"}), 0);
  EXPECT_EQ(ce::EmmcWriteCounter(), 300u);
  ce::StopDeviceNotifications(request);
  ce::CloseMsgQueue(queue);
}

}  // namespace
