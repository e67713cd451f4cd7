// Whether a repository was written on this very panel: the board GUID decides when both sides have
// one, the permanent MAC addresses otherwise.
#include <gtest/gtest.h>

#include "OrvaUtils/PlatformInfo.h"
#include "panel/panel.h"
#include "repository/XmlRestore.h"
#include "test_support.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace repository;

namespace {

const std::string kOwnMac = "025b3e040506";
const std::string kOwnGuid = "00112233445566778899aabbccddeeff";

bool SameMachine(const std::string& machineXml) {
  const std::wstring path = L"\\Temp\\m.vrp";
  ce::DeleteFileW(path.c_str());
  std::string index = "<Repository Version='1'><General>" + machineXml + "</General><Components/></Repository>";
  {
    zip::ZipWriter w(path);
    w.AddBuffer(L"index.xml", index.data(), index.size());
    EXPECT_TRUE(w.Close());
  }
  zip::ZipReader reader(path);
  XmlRestore xml(reader);
  xml.BeginRepository();
  return xml.IsSameMachine();
}

std::string Machine(const std::string& guid, const std::vector<std::string>& macs) {
  std::string text = "<BackupMachineInformation><MacAddresses><MacAddress/>";
  for (const auto& m : macs) text += "<MacAddress Id='" + m + "'/>";
  text += "</MacAddresses>";
  if (!guid.empty()) text += "<Guid Value='" + guid + "'/>";
  return text + "</BackupMachineInformation>";
}

// One test: the board GUID of the process-wide platform information cannot be taken back once set.
TEST(SameMachine, GuidFirstThenMacAddresses) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  config.adapters = {{L"ETH2", {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06}, L"Ethernet", {L"TCPIP"}}};
  ce::testing::TempPanel panel(config);
  ASSERT_FALSE(PlatformInfo::Instance().HasGuid());

  // A panel without a board GUID compares the MAC addresses, whatever the repository holds.
  EXPECT_TRUE(SameMachine(Machine("ffffffffffffffffffffffffffffffff", {"aaaaaaaaaaaa", kOwnMac})));
  EXPECT_FALSE(SameMachine(Machine("", {"aaaaaaaaaaaa", "025B3E040506"})));  // exact text only
  EXPECT_FALSE(SameMachine(""));

  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  PlatformInfo::Instance().SetGuid(OrvaUtils::Guid(bytes));
  EXPECT_TRUE(SameMachine(Machine(kOwnGuid, {})));
  EXPECT_FALSE(SameMachine(Machine("ffffffffffffffffffffffffffffffff", {kOwnMac})));  // the GUID decides
  EXPECT_TRUE(SameMachine(Machine("", {kOwnMac})));
  EXPECT_TRUE(SameMachine(Machine("0011223344", {kOwnMac})));  // not 16 bytes: the MACs decide
  EXPECT_TRUE(SameMachine(Machine("zz112233445566778899aabbccddeeff", {kOwnMac})));  // nor is this a GUID
}

}  // namespace
