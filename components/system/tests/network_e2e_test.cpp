// End to end through Vestrum (script front end) on two demo panels with different network
// settings: a features backup of the network configuration made on the first panel, restored on the
// second (its keys become the first panel's, apart from its DHCP lease and the virtual adapter's
// identity, which is renewed) and on the first itself (the virtual adapter keeps its MAC). Results
// are read from outside with `panel reg export`.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaUtils/NetworkAdapters.h"
#include "ce_testing.h"
#include "e2e_support.h"
#include "system/TxaMacCodec.h"

namespace {

using namespace systest;
using Registry = std::map<std::string, std::string>;

const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";

// REG_MULTI_SZ data as a .reg file writes it.
std::string MultiSz(const std::vector<std::string>& strings) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "hex(7):";
  auto put = [&](unsigned char c) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
    text += ",00,";
  };
  for (const std::string& s : strings) {
    for (unsigned char c : s) put(c);
    put(0);
  }
  put(0);
  text.pop_back();
  return text;
}

// Another plant's network on the second panel: other addresses, its own lease and instance id, an
// extra name mapping, another modem string and filter setting.
std::string OtherNetwork() {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\ETH\\DM9CE1\\Parms\\TcpIp]\n"
         "\"IpAddress\"=" + MultiSz({"192.168.20.60"}) + "\n"
         "\"DefaultGateway\"=" + MultiSz({"192.168.20.1"}) + "\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\DM9CE1\\Parms\\TcpIp]\n"
         "\"IpAddress\"=" + MultiSz({"192.168.20.60"}) + "\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\DM9CE2\\Parms]\n"
         "\"NetCfgInstanceId\"=\"{0B7E3C51-9A24-4D6F-8E13-5C2A7D9F0E46}\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\DM9CE2\\Parms\\TcpIp]\n"
         "\"DNS\"=" + MultiSz({"172.16.9.2"}) + "\n"
         "\"DhcpIPAddress\"=\"172.16.9.99\"\n"
         "\"DhcpServer\"=\"172.16.9.2\"\n"
         "\"Lease\"=dword:00000e10\n"
         "\"T1\"=dword:00000708\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\MBRIDGE1\\Parms\\TcpIp]\n"
         "\"IpAddress\"=" + MultiSz({"10.9.0.1"}) + "\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\TXA1\\Parms]\n"
         "\"MTU\"=dword:00000578\n\n"
         "[HKEY_LOCAL_MACHINE\\Comm\\TESSARYNVPN]\n"
         "\"EnableLog\"=dword:00000001\n\n"
         "[HKEY_LOCAL_MACHINE\\Drivers\\Unimodem\\Init]\n"
         "\"4\"=\"ATS0=1\"\n\n"
         "[HKEY_CURRENT_USER\\Comm\\AdapterNameMappings]\n"
         "\"ETH\\\\DM9CE2\"=\"DM9CE2\"\n";
}

// The registry the network component covers: the adapters' own keys, "Parms" and "Parms\TcpIp"
// values, and whole keys of the miniport drivers, the bridge, the virtual adapter's driver, the VPN
// filter and its driver, the modem string "4" and the name mappings.
Registry NetworkKeys(const std::string& panel) {
  Registry all;
  for (const char* key : {"HKEY_LOCAL_MACHINE\\Comm", "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\OTFD",
                          "HKEY_LOCAL_MACHINE\\Drivers\\Unimodem\\Init",
                          "HKEY_CURRENT_USER\\Comm\\AdapterNameMappings"})
    for (auto& [entry, data] : Export(panel, key)) all[entry] = data;
  return all;
}

const std::string kLm = "hkey_local_machine\\";

std::string ValueOf(const Registry& registry, const std::string& entry) {
  auto it = registry.find(entry);
  return it == registry.end() ? "<none>" : it->second;
}

bool Covered(const std::string& entry) {
  const std::size_t colon = entry.find("\\:");
  if (colon == std::string::npos) return false;
  const std::string key = entry.substr(0, colon), name = entry.substr(colon + 2);
  for (const char* whole : {"comm\\dm9ce", "comm\\mbridge", "comm\\txa", "comm\\tessarynvpn", "drivers\\builtin\\otfd"})
    if (key == kLm + whole || key.rfind(kLm + whole + "\\", 0) == 0) return true;
  if (key == "hkey_current_user\\comm\\adapternamemappings") return true;
  if (key == kLm + "drivers\\unimodem\\init") return name == "\"4\"";
  for (const char* adapter : {"dm9ce1", "dm9ce2", "mbridge1", "txa1", "eth\\dm9ce1"})
    for (const char* below : {"", "\\parms", "\\parms\\tcpip"})
      if (key == kLm + "comm\\" + adapter + below) return true;
  return false;
}

// Values a backup leaves out: the panel keeps its own.
bool PanelsOwn(const std::string& entry) {
  static const std::set<std::string> lease = {
      "\"dhcpdefaultgateway\"", "\"dhcpdns\"", "\"dhcpipaddress\"", "\"dhcpserver\"", "\"dhcpsubnetmask\"",
      "\"dhcpwins\"", "\"domain\"", "\"lease\"", "\"leaseobtainedhigh\"", "\"leaseobtainedlow\"",
      "\"leaseterminatestime\"", "\"t1\"", "\"t2\""};
  static const std::set<std::string> instance = {"\"netcfginstanceid\"", "\"netluidindex\""};
  const std::size_t colon = entry.find("\\:");
  const std::string key = entry.substr(0, colon), name = entry.substr(colon + 2);
  if (key.size() > 12 && key.compare(key.size() - 12, 12, "\\parms\\tcpip") == 0) return lease.count(name) > 0;
  if (key.size() > 6 && key.compare(key.size() - 6, 6, "\\parms") == 0) return instance.count(name) > 0;
  return false;
}

const std::string kTxaData = kLm + "comm\\txa1\\parms\\:\"data\"";

// The virtual adapter's address from the exported "Data" (hex:..); none when it does not decode.
std::optional<OrvaUtils::MacAddress> TxaMac(const Registry& registry) {
  auto it = registry.find(kTxaData);
  if (it == registry.end() || it->second.rfind("hex:", 0) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : it->second.substr(4))
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  OrvaUtils::MacAddress mac{};
  if (!repository::TxaMacCodec::Decode(bytes.data(), bytes.size(), mac)) return std::nullopt;
  return mac;
}

class NetworkEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-network-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Sh("mkdir -p " + Quote(dir_ + "/sd"));
    ce::testing::WriteHostFile(dir_ + "/other.reg", OtherNetwork());
    CreatePanel("first");

    std::string out;
    // Only the network configuration: the rest of the OS configuration group is unticked.
    ASSERT_EQ(Run("first",
                  "click 1002\n"
                  "expect-enabled 1007 yes\n"
                  "expect-checked 1007 on\n"
                  "check 1004 off\n"
                  "check 1007 on\n"
                  "click 1\n"
                  "choose \\SDMemory\\network.vrp\n"
                  "wait-text 1012 \"Backup completed.\" 120\n",
                  out),
              0)
        << out;
    first_ = NetworkKeys(Root("first"));
  }
  static void TearDownTestSuite() { Sh("rm -rf " + Quote(dir_)); }

  static std::string Root(const std::string& panel) { return dir_ + "/" + panel; }

  // A demo panel with the shared SD card attached.
  static void CreatePanel(const std::string& panel) {
    int code = 0;
    std::string out = Panel("create " + Quote(Root(panel)) + " --demo", &code);
    ASSERT_EQ(code, 0) << out;
    out = Panel("attach " + Quote(Root(panel)) + " SDMemory " + Quote(dir_ + "/sd"), &code);
    ASSERT_EQ(code, 0) << out;
  }
  static void ImportOtherNetwork(const std::string& panel) {
    int code = 0;
    const std::string out = Panel("reg " + Quote(Root(panel)) + " import " + Quote(dir_ + "/other.reg"), &code);
    ASSERT_EQ(code, 0) << out;
  }

  static int Run(const std::string& panel, const std::string& script, std::string& out) {
    const std::string file = dir_ + "/script.txt";
    ce::testing::WriteHostFile(file, script);
    int code = 0;
    out = Sh("PANEL_UI=script:" + Quote(file) + " timeout 300 " + Quote(ce::testing::ProgramPath("panel")) + " run " +
                 Quote(Root(panel)) + " '\\MMCMemory\\Vestrum\\Vestrum.exe' 2>&1",
             &code);
    return code;
  }

  // The network repository restored; the reboot the restore asks for is declined.
  static void Restore(const std::string& panel) {
    std::string out;
    ASSERT_EQ(Run(panel,
                  "click 1003\n"
                  "choose \\SDMemory\\network.vrp\n"
                  "wait-text 1012 \"Load completed.\" 60\n"
                  "expect-enabled 1007 yes\n"
                  "expect-checked 1007 on\n"
                  "click 1\n"
                  "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 120\n"
                  "click 1031\n"
                  "wait-text 1012 \"Restore completed.\" 30\n",
                  out),
              0)
        << out;
  }

  static std::string dir_;
  static Registry first_;
};
std::string NetworkEndToEnd::dir_;
Registry NetworkEndToEnd::first_;

// Where the restore may write: the component's registry area.
bool InArea(const std::string& entry) {
  for (const std::string& area : {kLm + "comm\\", kLm + "drivers\\builtin\\otfd\\", kLm + "drivers\\unimodem\\init\\",
                                 std::string("hkey_current_user\\comm\\adapternamemappings\\")})
    if (entry.rfind(area, 0) == 0) return true;
  return false;
}

TEST_F(NetworkEndToEnd, RestoredOnTheSecondPanel) {
  // The repository holds the network configuration alone.
  const std::string index = Sh("unzip -p " + Quote(dir_ + "/sd/network.vrp") + " index.xml");
  EXPECT_NE(index.find("<Component Name=\"OSConfigurationNetworkAdapters\" ComponentVersion=\"4\">"), std::string::npos)
      << index;
  EXPECT_EQ(index.find("<Component Name=\"OSConfigurationLocale\""), std::string::npos) << index;
  for (const char* adapter : {"DM9CE1", "DM9CE2", "MBRIDGE1", "TXA1", "ETH\\DM9CE1"})
    EXPECT_NE(index.find("<NetworkAdapter Name=\"" + std::string(adapter) + "\"/>"), std::string::npos) << index;
  EXPECT_NE(index.find("<Driver Name=\"OTFD\"/>"), std::string::npos) << index;

  CreatePanel("second");
  ImportOtherNetwork("second");
  const Registry before = NetworkKeys(Root("second"));
  ASSERT_NE(before.at(kLm + "comm\\dm9ce2\\parms\\tcpip\\:\"dhcpipaddress\""),
            first_.at(kLm + "comm\\dm9ce2\\parms\\tcpip\\:\"dhcpipaddress\""));
  const Registry wholeBefore = Export(Root("second"));
  Restore("second");
  const Registry after = NetworkKeys(Root("second"));

  const Registry wholeAfter = Export(Root("second"));
  std::set<std::string> outside;
  for (const auto* r : {&wholeBefore, &wholeAfter})
    for (const auto& [entry, data] : *r)
      if (!InArea(entry) && entry.rfind(kLm + "drivers\\active\\", 0) != 0) outside.insert(entry);
  for (const std::string& entry : outside)
    EXPECT_EQ(ValueOf(wholeAfter, entry), ValueOf(wholeBefore, entry)) << entry << ": outside the network area";

  int covered = 0;
  for (const auto& [entry, data] : first_) {
    if (!Covered(entry) || entry == kTxaData) continue;
    ++covered;
    EXPECT_EQ(ValueOf(after, entry), PanelsOwn(entry) ? ValueOf(before, entry) : data) << entry;
  }
  EXPECT_GT(covered, 80);
  EXPECT_EQ(after.count("hkey_current_user\\comm\\adapternamemappings\\:\"eth\\\\dm9ce2\""), 0u)
      << "the second panel's own mappings are replaced";

  const auto firstMac = TxaMac(first_), mac = TxaMac(after);
  ASSERT_TRUE(firstMac);
  ASSERT_TRUE(mac) << "the renewed identity decodes";
  EXPECT_EQ((*mac)[0], 0x02);
  EXPECT_LE((*mac)[3], 7);
  EXPECT_NE(*mac, *firstMac);
}

TEST_F(NetworkEndToEnd, RestoredOnThePanelThatMadeIt) {
  ImportOtherNetwork("first");
  ASSERT_NE(NetworkKeys(Root("first")), first_);
  Restore("first");
  const Registry after = NetworkKeys(Root("first"));
  EXPECT_EQ(ValueOf(after, kTxaData), ValueOf(first_, kTxaData)) << "the virtual adapter keeps its MAC";
  for (const auto& [entry, data] : first_) {
    if (Covered(entry) && !PanelsOwn(entry)) {
      EXPECT_EQ(ValueOf(after, entry), data) << entry;
    }
  }
}

}  // namespace
