// End to end on demo panels: the built manager backs up the remote-access runtime through the script
// front end and restores it (with the network configuration) onto a spare panel that has only
// Vestrum, where it starts at the next boot with the first panel's network but a virtual adapter of
// its own; the installation carries an older runtime's bridge over (the `--demo=bridge` panel: the
// bridge dissolved, its addresses on the Ethernet adapter it held, the runtime's parameter file
// naming the adapter to reach); a repository whose install folder is the panel's root is refused.
// Checked from outside: the repository's entries, `panel reg export`, `panel net`, `panel ps`, the
// panel's files and the stub runtime's log.
#include <cctype>
#include <string>
#include <vector>

#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "applications/ApplicationComponents.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "demo_panels.h"
#include "repository/RestoreManager.h"
#include "system/TxaMacCodec.h"

namespace {

// The address the virtual adapter's "Data" holds, from a .reg export of its key.
std::string TxaMac(const std::string& export_) {
  const std::size_t at = export_.find("\"Data\"=hex:");
  if (at == std::string::npos) return "none";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = at + 11; i + 1 < export_.size() && std::isxdigit(static_cast<unsigned char>(export_[i]));) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(export_.substr(i, 2), nullptr, 16)));
    i += 2;
    while (i < export_.size() && (export_[i] == ',' || export_[i] == '\\' || export_[i] == '\r' || export_[i] == '\n' ||
                                  export_[i] == ' '))
      ++i;
  }
  OrvaUtils::MacAddress mac{};
  if (!repository::TxaMacCodec::Decode(bytes.data(), bytes.size(), mac)) return "undecodable";
  return OrvaUtils::WideToUtf8(OrvaUtils::BytesToHex(mac.data(), mac.size()));
}

class RemoteAccessDemo : public DemoPanels {
 protected:
  // Each test makes the panels it drives besides the first.
  static void SetUpTestSuite() {
    MakeDir("vestrum-remote");
    CreatePanel("first", "--demo");
    if (::testing::Test::HasFatalFailure()) return;
    BackupFeatures("first",
                   "expect-enabled 1005 yes\n"
                   "expect-checked 1005 on\n");
  }
  static void TearDownTestSuite() { RemoveAll(); }

  // The IP helper's lines of `panel net`.
  static std::string IpView(const std::string& panel) {
    std::string ip;
    for (const std::string& line : Lines(Tool("net", panel)))
      if (line.rfind("ip ", 0) == 0) ip += line + "\n";
    return ip;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

TEST_F(RemoteAccessDemo, FeaturesBackupCarriesTheRuntimeAndItsLibraries) {
  const std::string vrp = dir_ + "/sd/features.vrp";
  const std::string entries = Shell("unzip -Z1 " + vrp);
  for (const char* entry : {"TessarynRuntime\\WinCE-ARM\\Tessaryn Runtime\\TessarynRuntimeCE.exe",
                            "TessarynRuntime\\WinCE-ARM\\Tessaryn Runtime\\config.xml",
                            "TessarynRuntime\\WinCE-ARM\\Tessaryn Runtime\\certs\\ca.crt",
                            "TessarynRuntime\\WinCE-ARM\\MMCMemory\\sys\\TessarynEthernetAdapter.dll",
                            "TessarynRuntime\\WinCE-ARM\\MMCMemory\\sys\\otfd.dll"})
    EXPECT_TRUE(Has(entries, entry)) << entry << "\n" << entries;
  const std::string index = Shell("unzip -p " + vrp + " index.xml");
  for (const char* part : {"<Component Name=\"TessarynRuntime\" ComponentVersion=\"2\">",
                           "OriginalInstallationPath=\"\\MMCMemory\\Tessaryn Runtime\"",
                           "ProductName=\"Tessaryn Runtime\"", "HasVPNDriver=\"1\"",
                           "Platform=\"WinCE-ARM\" Version=\"6021040\" DisplayVersion=\"6.2.1040\""})
    EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
}

// Vestrum restores in place: the runtime's files and autorun from its component, the network
// (filter, bridge, virtual adapter with an address of this panel's own) from the network component.
TEST_F(RemoteAccessDemo, RestoredOntoASparePanelItStartsAtBootWithTheFirstPanelsNetwork) {
  CreatePanel("spare", "--vestrum");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(Has(Export("spare", "HKEY_LOCAL_MACHINE\\init"), "Launch98"));
  std::string out;
  Run("spare",
      "click 1003\n"
      "choose \\SDMemory\\features.vrp\n"
      "wait-text 1012 \"Load completed.\" 60\n"
      "expect-checked 1005 on\n"
      "expect-checked 1007 on\n"
      "click 1\n"
      "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 120\n"
      "click 1030\n",
      out);
  ASSERT_TRUE(WaitFor([&] { return Has(Shell("cat " + Panel("spare") + "/dev/reboot.log"), "reboot: "); })) << out;
  const std::string log = Shell("cat " + Panel("spare") + "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  EXPECT_TRUE(Has(log, "TessarynRuntime (Tessaryn Runtime) v. 2")) << log;

  for (const char* file : {"MMCMemory/Tessaryn Runtime/TessarynRuntimeCE.exe", "MMCMemory/Tessaryn Runtime/config.xml",
                           "MMCMemory/Tessaryn Runtime/certs/panel.crt", "MMCMemory/sys/TessarynEthernetAdapter.dll",
                           "MMCMemory/sys/otfd.dll"})
    EXPECT_EQ(Sum("spare", file), Sum("first", file)) << file;
  const std::string init = Export("spare", "HKEY_LOCAL_MACHINE\\init");
  EXPECT_TRUE(Has(init, "\"Launch98\"=\"\\\\MMCMemory\\\\Tessaryn Runtime\\\\TessarynRuntimeCE.exe\"")) << init;
  EXPECT_TRUE(Has(init, "\"Depend98\"=hex:32,00")) << init;
  EXPECT_TRUE(WaitFor([&] { return Has(Tool("ps", "spare"), "TessarynRuntimeCE.exe"); })) << Tool("ps", "spare");

  // A virtual adapter of its own address; the filter on DM9CE1 as on the first panel.
  const std::string firstMac = TxaMac(Export("first", "HKEY_LOCAL_MACHINE\\Comm\\TXA1\\Parms"));
  const std::string spareMac = TxaMac(Export("spare", "HKEY_LOCAL_MACHINE\\Comm\\TXA1\\Parms"));
  EXPECT_EQ(spareMac.rfind("025b3e", 0), 0u) << spareMac;
  EXPECT_NE(spareMac, firstMac);
  const std::string net = Tool("net", "spare");
  EXPECT_TRUE(Has(net, "ndis TXA1 MBRIDGE NDISUIO\n")) << net;
  EXPECT_TRUE(Has(net, "ndis DM9CE1 TESSARYNVPN\n")) << net;
  // The restored adapters report what they report on the first panel (which also has a DM9CE2).
  Boot("first");
  const std::string firstIp = IpView("first"), spareIp = IpView("spare");
  for (const std::string& line : Lines(firstIp)) {
    if (line.rfind("ip DM9CE2 ", 0) == 0) continue;
    EXPECT_TRUE(Has(spareIp, line + "\n")) << line << "\n" << spareIp;
  }
  EXPECT_TRUE(Has(spareIp, "ip ETH\\DM9CE1 static 192.168.10.50/255.255.255.0 gateway 192.168.10.1")) << spareIp;
  Shell(tool_ + " shutdown " + Panel("first"));
}

// The installation (a caller that asks for "Install"; Vestrum itself restores in place) over the
// older runtime of the bridge panel, then the boot the restore asks for.
TEST_F(RemoteAccessDemo, InstalledOverABridgedRuntimeTheBridgeIsCarriedOver) {
  CreatePanel("bridge", "--demo=bridge");
  ASSERT_FALSE(HasFatalFailure());
  Boot("bridge");
  ASSERT_TRUE(WaitFor([&] { return Has(Tool("ps", "bridge"), "TessarynRuntimeCE.exe"); })) << Tool("ps", "bridge");
  const std::string before = Tool("net", "bridge");
  ASSERT_TRUE(Has(before, "ip MBRIDGE1 static 192.168.10.50/255.255.255.0 10.8.0.1/255.255.255.0 gateway 192.168.10.1"))
      << before;
  ASSERT_TRUE(Has(before, "ndis DM9CE1 MBRIDGE\n")) << before;

  bool reboot = false;
  {
    ce::Panel::SetCurrent(ce::Panel::Open(Panel("bridge")));
    repository::RegisterApplicationComponents();
    repository::RestoreManager manager(L"\\SDMemory\\features.vrp");
    repository::RestoreComponent* component = manager.GetComponent(L"TessarynRuntime");
    ASSERT_NE(component, nullptr);
    component->SetParameter(L"OperationType", L"Install");
    manager.AddComponentsToRestore({component});
    manager.Restore();
    manager.Close();
    reboot = manager.IsRebootRequired();
  }
  EXPECT_TRUE(reboot);
  // The older runtime was asked to close; the new one was started.
  EXPECT_TRUE(Has(Shell("cat '" + Panel("bridge") + "/run/log/TessarynRuntimeCE.exe.log'"), "close message received"));
  EXPECT_EQ(Sum("bridge", "MMCMemory/Tessaryn Runtime/TessarynRuntimeCE.exe"),
            Sum("first", "MMCMemory/Tessaryn Runtime/TessarynRuntimeCE.exe"));
  // The panel's own parameters and certificates stay, with the adapter to reach through the VPN.
  const std::string config = ce::testing::ReadHostFile(Panel("bridge") + "/fs/MMCMemory/Tessaryn Runtime/config.xml");
  EXPECT_TRUE(Has(config, "<Param Name=\"VPNAdapterList\" Value=\"ETH\\DM9CE1\"/>")) << config;
  EXPECT_TRUE(Has(config, "<Param Name=\"ServerAddress\" Value=\"vpn.plant.local\"/>")) << config;
  EXPECT_FALSE(Has(config, "InternetSharingAdapterList")) << "not the repository's file";
  // Beside the demo's folder prepared for a manager update, "\Temp" keeps the panel's previous
  // configuration and nothing else.
  EXPECT_EQ(Shell("cd '" + Panel("bridge") + "/fs/Temp' && find . -type f ! -path './VestrumUpdate/*' | sed 's|^./[0-9]*/||' | sort"),
            "kept/certs/ca.crt\nkept/certs/panel.crt\nkept/config.xml\n")
      << "no other copies left behind";

  // The bridge keeps its keys with no member left.
  const std::string bridge = Export("bridge", "HKEY_LOCAL_MACHINE\\Comm\\MBridge");
  const std::size_t bind = bridge.find("\"Bind\"=hex(7):");
  ASSERT_NE(bind, std::string::npos) << bridge;
  const std::string members = bridge.substr(bind + 14, bridge.find_first_of("\r\n", bind) - bind - 14);
  EXPECT_TRUE(members == "00,00" || members == "00,00,00,00") << bridge;
  const std::string adapter = Export("bridge", "HKEY_LOCAL_MACHINE\\Comm\\DM9CE1\\Parms");
  EXPECT_TRUE(Has(adapter, "\"UpperBind\"=hex(7):")) << adapter;
  EXPECT_FALSE(Has(Export("bridge", "HKEY_LOCAL_MACHINE\\Comm\\TXA1"), "ImagePath")) << "no longer needed";
  EXPECT_TRUE(Has(Export("bridge", "HKEY_LOCAL_MACHINE\\Comm\\TESSARYNVPN"), "\"TargetAdapters\"=hex(7):44,00,4d,00"));

  Boot("bridge");
  const std::string after = Tool("net", "bridge");
  EXPECT_FALSE(Has(after, "MBRIDGE1")) << "nothing left to bridge\n" << after;
  EXPECT_FALSE(Has(after, "TXA1")) << after;
  EXPECT_TRUE(Has(after, "ndis DM9CE1 TESSARYNVPN\n")) << after;
  EXPECT_TRUE(Has(after, "ip ETH\\DM9CE1 static 192.168.10.50/255.255.255.0 10.8.0.1/255.255.255.0 gateway 192.168.10.1"))
      << "the bridge's addresses, through the filter\n"
      << after;
  EXPECT_TRUE(Has(after, "ip DM9CE2 ")) << after;
  EXPECT_TRUE(WaitFor([&] { return Has(Tool("ps", "bridge"), "TessarynRuntimeCE.exe"); })) << Tool("ps", "bridge");
  Shell(tool_ + " shutdown " + Panel("bridge"));
}

TEST_F(RemoteAccessDemo, RepositoryNamingTheRootIsRefusedWithNothingDeleted) {
  const std::string index =
      CraftFromFeatures("s|OriginalInstallationPath=\"\\\\MMCMemory\\\\Tessaryn Runtime\"|OriginalInstallationPath=\"\\\\\"|");
  ASSERT_TRUE(Has(index, "OriginalInstallationPath=\"\\\"")) << index;
  ExpectCraftedRefused("first");
  EXPECT_TRUE(Has(Log("first", "vestrum_log"), "Installation path '\\' refused"));
}

}  // namespace
