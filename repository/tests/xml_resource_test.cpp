// index.xml: the document a backup writes, and the checks and queries of the restore side.
#include <gtest/gtest.h>

#include "OrvaUtils/PlatformInfo.h"
#include "panel/panel.h"
#include "repository/Exceptions.h"
#include "repository/XmlBackup.h"
#include "repository/XmlRestore.h"
#include "test_support.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace repository;
using repotest::ErrorOf;

namespace {

// Two adapters, so the backup lists two MAC addresses in adapter order, as lowercase hex without
// separators.
ce::PanelConfig WithAdapters() {
  ce::PanelConfig c = ce::PanelConfig::Default();
  c.adapters = {{L"DM9CE1", {0x00, 0x50, 0xC2, 0x0A, 0x0B, 0x0C}, L"Ethernet", {L"TCPIP"}},
                {L"ETH2", {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06}, L"Ethernet", {L"TCPIP"}}};
  return c;
}

class XmlResourceTest : public ::testing::Test {
 protected:
  XmlResourceTest() : panel_(WithAdapters()) {}

  // An archive holding index.xml with these bytes.
  void WriteIndex(const std::string& text) {
    zip::ZipWriter w(archive_);
    w.AddBuffer(L"index.xml", text.data(), text.size());
    ASSERT_TRUE(w.Close());
  }
  // Reads index.xml back as raw bytes, so the exact text, encoding included, can be compared.
  std::string ReadIndex() {
    zip::ZipReader r(archive_);
    std::vector<std::uint8_t> bytes;
    r.ReadFileToBuffer(bytes, L"index.xml");
    return std::string(bytes.begin(), bytes.end());
  }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\MMCMemory\\r.vrp";
};

// SYSTEMTIME takes year, month, day of week (left 0), day, hour, minute, second and milliseconds.
// The result is in FILETIME's 100-nanosecond units.
ce::FILETIME At(ce::WORD y, ce::WORD mo, ce::WORD d, ce::WORD h, ce::WORD mi, ce::WORD s) {
  ce::SYSTEMTIME t{y, mo, 0, d, h, mi, s, 0};
  ce::FILETIME f{};
  ce::SystemTimeToFileTime(&t, &f);
  return f;
}

TEST_F(XmlResourceTest, BackupWritesTheIndexDocument) {
  ce::FILETIME when = At(2024, 3, 7, 9, 5, 3);
  // The virtual clock takes milliseconds. The two 32-bit halves are joined and divided by 10000 to
  // give the same instant, which the expectation shows as CreationTime in UTC.
  panel_.UseVirtualClock().SetUtcMs(((std::uint64_t{when.dwHighDateTime} << 32) | when.dwLowDateTime) / 10000);
  // The expected text writes this platform type in decimal as HardwareFamily: 0x0B15 is 2837.
  PlatformInfo::Instance().SetPlatformType(0x0B15);
  // The first round writes without a board GUID and the second after setting one. The GUID stays
  // set once set, so the rounds cannot be swapped.
  for (bool withGuid : {false, true}) {
    if (withGuid) {
      std::array<std::uint8_t, 16> bytes{};
      // Bytes A0 to AF, written out as 32 lowercase hex digits with no separators.
      for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
      PlatformInfo::Instance().SetGuid(OrvaUtils::Guid(bytes));
    }
    {
      zip::ZipWriter writer(archive_);
      XmlBackup xml(writer);
      xml.BeginRepository();
      // true writes the backup type as Clone.
      xml.SetBackupType(true);
      xml.BeginComponent(L"First");
      xml.SetComponentVersion(3);
      xml.SetMinimumComponentVersion(2);
      xml.GetElement()->InsertEndChild(xml.CreateDistribution(2, 5, L"1.0"));
      xml.EndComponent();
      // A component given no versions is written with ComponentVersion 0 and no minimum, and its
      // non-ASCII name comes out as UTF-8.
      xml.BeginComponent(L"Zw\u00f6lf");
      xml.EndComponent();
      // Between components there is no current element, so GetElement throws.
      EXPECT_EQ(ErrorOf([&] { xml.GetElement(); }), L"No current component");
      xml.EndRepository();
      ASSERT_TRUE(writer.Close());
    }
    std::string guid = withGuid ? "            <Guid Value=\"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\"/>\n" : "";
    EXPECT_EQ(ReadIndex(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Repository Version=\"1\">\n"
              "    <General>\n"
              "        <CreationTime Date=\"2024-03-07\" Time=\"09:05:03Z\"/>\n"
              "        <BackupInformation Type=\"Clone\"/>\n"
              "        <BackupMachineInformation>\n"
              "            <HardwarePlatform HardwareFamily=\"2837\"/>\n"
              "            <OperatingSystem Platform=\"WinCE-ARM\"/>\n"
              "            <MacAddresses>\n"
              "                <MacAddress Id=\"0050c20a0b0c\"/>\n"
              "                <MacAddress Id=\"025b3e040506\"/>\n"
              "            </MacAddresses>\n" +
                  guid +
                  "        </BackupMachineInformation>\n"
                  "    </General>\n"
                  "    <Components>\n"
                  "        <Component Name=\"First\" ComponentVersion=\"3\" MinimumComponentVersion=\"2\">\n"
                  "            <Distribution Platform=\"WinCE-ARM\" Version=\"5\" DisplayVersion=\"1.0\"/>\n"
                  "        </Component>\n"
                  "        <Component Name=\"Zw\xc3\xb6lf\" ComponentVersion=\"0\"/>\n"
                  "    </Components>\n"
                  "</Repository>\n");
    // Deleted so that the second round writes a fresh archive.
    ASSERT_TRUE(ce::DeleteFileW(archive_.c_str()));
  }
}

TEST_F(XmlResourceTest, RestoreRefusesDamagedOrTooNewIndexes) {
  const std::string general = "<General/>";
  // Only unreadable XML, a missing Components or General element, or an unknown platform are
  // refused. A missing Version is not checked here, a MinimumVersion of 1 or one that is not a
  // number passes, and text after a zero byte is ignored. The last case gives an explicit length
  // so its string keeps the zero byte and what follows it.
  struct Case {
    const char* what;
    std::string text;
    std::wstring error;
  } cases[] = {
      {"not XML", "this is not xml <", L"Bad index.xml"},
      {"empty", "", L"Bad index.xml"},
      {"no components", "<Repository Version='1'><General/></Repository>",
       L"Cannot find components element of index.xml"},
      {"no general", "<Repository Version='1'><Components/></Repository>", L"General element is required"},
      {"unknown platform",
       "<Repository><General><BackupMachineInformation><OperatingSystem Platform='Amiga'/>"
       "</BackupMachineInformation></General><Components/></Repository>",
       L"Unexpected platform type"},
      {"minimum version 1", "<Repository Version='1' MinimumVersion='1'><General/><Components/></Repository>",
       L"no error"},
      {"minimum version not a number", "<Repository MinimumVersion='x'><General/><Components/></Repository>",
       L"no error"},
      {"ends at a zero byte", std::string("<Repository><General/><Components/></Repository>\0<<garbage", 59),
       L"no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIndex(c.text);
    zip::ZipReader reader(archive_);
    XmlRestore xml(reader);
    EXPECT_EQ(ErrorOf([&] { xml.BeginRepository(); }), c.error);
    // Closes the reader before deleting, so the archive is not held open when the next case
    // rewrites it.
    reader.Close();
    ASSERT_TRUE(ce::DeleteFileW(archive_.c_str()));
  }

  // A MinimumVersion of 2, unlike 1, raises RuntimeOutdatedException rather than an error message.
  WriteIndex("<Repository Version='1' MinimumVersion='2'><General/><Components/></Repository>");
  {
    zip::ZipReader reader(archive_);
    XmlRestore xml(reader);
    EXPECT_THROW(xml.BeginRepository(), RuntimeOutdatedException);
  }
  ASSERT_TRUE(ce::DeleteFileW(archive_.c_str()));

  // An oversized index is refused before it is read into memory.
  WriteIndex("<Repository><General/><Components>" + std::string(17u << 20, ' ') + "</Components></Repository>");
  {
    // 17u << 20 spaces make 17 MiB, which is over the limit.
    zip::ZipReader reader(archive_);
    XmlRestore xml(reader);
    EXPECT_EQ(ErrorOf([&] { xml.BeginRepository(); }), L"The file is too big to be contained in a memory buffer");
  }

  zip::ZipWriter other(L"\\MMCMemory\\none.vrp");
  // Entry names must match exactly: INDEX.XML is not index.xml, so BeginRepository throws
  // FileNotFoundException.
  other.AddBuffer(L"INDEX.XML", std::vector<std::uint8_t>{'x'});
  other.Close();
  zip::ZipReader reader(L"\\MMCMemory\\none.vrp");
  XmlRestore xml(reader);
  EXPECT_THROW(xml.BeginRepository(), zip::FileNotFoundException);
}

TEST_F(XmlResourceTest, RestoreQueries) {
  WriteIndex(
      "<Repository Version='4'>"
      "<General><BackupInformation Type='Clone'/><BackupMachineInformation>"
      "<HardwarePlatform HardwareFamily='69909'/><OperatingSystem Platform='WinCE-X86'/>"
      "</BackupMachineInformation></General>"
      "<Components>"
      "<Component Name='A' ComponentVersion='7' MinimumComponentVersion='x'><Mark n='first'/></Component>"
      "<Other Name='B'/>"
      "<Component Name='A' ComponentVersion='9'><Mark n='second'/></Component>"
      "</Components></Repository>");
  zip::ZipReader reader(archive_);
  XmlRestore xml(reader);
  xml.BeginRepository();
  // The Version attribute is returned as stored; without MinimumVersion the minimum reads 0.
  EXPECT_EQ(xml.GetIndexVersion(), 4);
  EXPECT_EQ(xml.GetMinimumVersion(), 0);
  EXPECT_TRUE(xml.IsClone());
  // WinCE-X86 maps to 1. An index without an OperatingSystem element gives 0, and an unknown name
  // is refused.
  EXPECT_EQ(xml.GetPlatform(), 1);
  // Only the low 16 bits are kept: 69909 − 65536 = 4373.
  EXPECT_EQ(xml.GetHardwareFamily(), 69909 & 0xFFFF);
  std::vector<std::wstring> names;
  xml.GetComponentNames(names);
  // The names come from every child of Components, the Other element included, in document order
  // and with duplicates.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B", L"A"}));

  xml.BeginComponent(L"A");  // duplicates: always the first
  EXPECT_STREQ(xml.GetElement()->FirstChildElement("Mark")->Attribute("n"), "first");
  EXPECT_EQ(xml.GetComponentVersion(), 7u);
  // A MinimumComponentVersion that is not a number reads as 0.
  EXPECT_EQ(xml.GetMinimumComponentVersion(), 0u);
  xml.EndComponent();
  // B is found even though its element is not named Component, and with no ComponentVersion its
  // version reads 0.
  xml.BeginComponent(L"B");
  EXPECT_EQ(xml.GetComponentVersion(), 0u);
  // Names compare with case, so "a" matches neither A.
  EXPECT_EQ(ErrorOf([&] { xml.BeginComponent(L"a"); }), L"Cannot find required component in repository");

  // The restore side refuses every setter and CreateDistribution with "Illegal operation".
  for (auto op : std::vector<std::function<void()>>{[&] { xml.SetComponentVersion(1); },
                                                    [&] { xml.SetMinimumComponentVersion(1); },
                                                    [&] { xml.SetPlatform(1); },
                                                    [&] { xml.CreateDistribution(1, 1, L""); }})
    EXPECT_EQ(ErrorOf(op), L"Illegal operation");
}

TEST_F(XmlResourceTest, IndexWithoutVersionOrNames) {
  WriteIndex(
      "<Repository><General><BackupInformation Type='clone'/></General>"
      "<Components><Component/></Components></Repository>");
  zip::ZipReader reader(archive_);
  XmlRestore xml(reader);
  xml.BeginRepository();
  // The backup type is compared with case: 'clone' is not a clone.
  EXPECT_FALSE(xml.IsClone());
  // There is no BackupMachineInformation, so neither a GUID nor a MAC address can match.
  EXPECT_FALSE(xml.IsSameMachine());
  EXPECT_EQ(xml.GetPlatform(), 0);
  // A missing Version passes BeginRepository and only fails when it is asked for.
  EXPECT_EQ(ErrorOf([&] { xml.GetIndexVersion(); }), L"Cannot find version attribute in index.xml");
  std::vector<std::wstring> names;
  // A component element without a Name fails the whole listing.
  EXPECT_EQ(ErrorOf([&] { xml.GetComponentNames(names); }), L"Cannot find 'Name' for a component");

  zip::ZipWriter writer(L"\\MMCMemory\\b.vrp");
  XmlBackup backup(writer);
  backup.BeginRepository();
  // The backup side in turn refuses the queries that only an existing index can answer.
  for (auto op : std::vector<std::function<void()>>{[&] { backup.GetComponentVersion(); },
                                                    [&] { backup.GetMinimumComponentVersion(); },
                                                    [&] { backup.IsSameMachine(); },
                                                    [&] { backup.GetPlatform(); },
                                                    [&] { backup.GetHardwareFamily(); }})
    EXPECT_EQ(ErrorOf(op), L"Illegal operation");
}

}  // namespace
