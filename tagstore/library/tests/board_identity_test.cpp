// `panel create` leaves the board's identity in the EEPROM, and the programs read it through the
// tag library: tag 18 the panel's model code, tag 48 a GUID of its own per panel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TagvaultTesting.h"
#include "ce_testing.h"
#ifdef TAGSTORE_WITH_UTILS
#include "OrvaUtils/PlatformInfo.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using tagvault::testing::TagLibrary;

class CreatedPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tagidentity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override {
    ce::Panel::SetCurrent(nullptr);
    std::filesystem::remove_all(base_);
  }

  // Creates a panel with the tool and makes it this process's panel.
  std::shared_ptr<ce::Panel> Create(const std::string& name) {
    const std::string dir = base_ + "/" + name;
    const std::string command = std::string(PANEL_TOOL_PATH) + " create " + dir + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto panel = ce::Panel::Open(dir);
    ce::Panel::SetCurrent(panel);
    return panel;
  }

  // Tags 18 and 48 and the record count through the library.
  struct Identity {
    Bytes model, guid;
    int records = 0;
  };
  Identity ReadIdentity() {
    Identity identity;
    TagLibrary tags;
    EXPECT_TRUE(tags.Load());
    EXPECT_TRUE(tags.Open()) << tags.error;
    EXPECT_TRUE(tags.Get(18, identity.model)) << tags.error;
    EXPECT_TRUE(tags.Get(48, identity.guid)) << tags.error;
    identity.records = tags.count(&tags.error);
    EXPECT_FALSE(tags.format(&tags.error));  // formatted already
    EXPECT_EQ(tags.error, -1401);
    EXPECT_TRUE(tags.Close());
    tags.Free();
    return identity;
  }

  std::string base_;
};

TEST_F(CreatedPanels, CarryTheModelCodeAndAGuidOfTheirOwn) {
  auto first = Create("first");
  const std::uint16_t model = first->Config()->modelCode;
  const Identity one = ReadIdentity();
  EXPECT_EQ(one.model, (Bytes{static_cast<std::uint8_t>(model), static_cast<std::uint8_t>(model >> 8)}));
  ASSERT_EQ(one.guid.size(), 16u);
  EXPECT_EQ(one.records, 4);  // format record, tag 18, tag 48, end record

  // The library map also offers the control-panel stub, which refuses initialisation.
  ce::HMODULE dummy = ce::LoadLibraryW(L"Dummy.cpl");
  ASSERT_NE(dummy, nullptr);
  auto applet = reinterpret_cast<ce::LONG (*)(ce::HWND, ce::UINT, ce::LPARAM, ce::LPARAM)>(
      ce::GetProcAddressW(dummy, L"CPlApplet"));
  ASSERT_NE(applet, nullptr);
  EXPECT_EQ(applet(nullptr, 1, 0, 0), 0);
  ce::FreeLibrary(dummy);

#ifdef TAGSTORE_WITH_UTILS
  {
    PlatformInfo info;
    EXPECT_EQ(info.GetPlatformType(), model);
    ASSERT_TRUE(info.HasGuid());
    const OrvaUtils::Guid guid = info.GetGuid();
    EXPECT_EQ(Bytes(guid.Data(), guid.Data() + 16), one.guid);
  }
#endif

  Create("second");
  const Identity two = ReadIdentity();
  EXPECT_EQ(two.model, one.model);
  EXPECT_NE(two.guid, one.guid);

#ifdef TAGSTORE_WITH_UTILS
  // Without the tag library the type is guessed from the one TCP/IP adapter, and there is no GUID.
  ce::PanelConfig config = *first->Config();
  for (auto& library : config.libraries)
    if (library.name == L"Tagvault.dll") library.missing = true;
  first->UpdateConfig(config);
  ce::Panel::SetCurrent(first);
  PlatformInfo fallback;
  EXPECT_EQ(fallback.GetPlatformType(), 1027);
  EXPECT_FALSE(fallback.HasGuid());
#endif
}

}  // namespace
