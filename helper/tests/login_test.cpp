// The logins held on the panel: what the file keeps (never the password), what passes, and a file
// that is damaged.
#include <gtest/gtest.h>

#include "UsbLoginStore.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

const wchar_t* const kPath = L"\\MMCMemory\\UsbLogins.xml";

// Each char becomes one byte, and the string's length is kept, so the 7-byte "secret\0" case below
// reaches Verify with its trailing zero byte.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UsbLoginStore, KeepsSaltedHashesAndChecksThem) {
  ce::testing::TempPanel panel;
  UsbLoginStore store;
  // A missing file gives false, not an exception; exceptions are kept for damaged files.
  EXPECT_FALSE(store.Load(kPath)) << "no file";
  store.Set(L"tech", Bytes("secret"), 1000);
  store.Set(L"trainer", Bytes("secret"), 1000);
  store.Save(kPath);
  const std::string file = ce::testing::GetPanelFile(kPath).value_or("");
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_EQ(file.find("736563726574"), std::string::npos) << "nor its hexadecimal text";
  // One password, two users: two salts, two hashes.
  auto attribute = [&](const std::string& name, std::size_t from) {
    // Skips the name plus the two characters `="` and returns the text up to the next quote. From
    // 0 it reads the first such attribute in the file; from `second` it reads the first one after
    // the text "trainer".
    const std::size_t at = file.find(name + "=\"", from) + name.size() + 2;
    return file.substr(at, file.find('"', at) - at);
  };
  const std::size_t second = file.find("trainer");
  EXPECT_NE(attribute("Salt", 0), attribute("Salt", second));
  EXPECT_NE(attribute("Hash", 0), attribute("Hash", second));

  UsbLoginStore loaded;
  ASSERT_TRUE(loaded.Load(kPath));
  struct Case {
    const wchar_t* user;
    std::string password;
    bool passes;
  };
  // Only the exact user name with the exact password bytes passes. A changed case, an extra zero
  // byte, a shorter password, a name in another case, an unknown user and an empty pair all fail.
  const Case cases[] = {{L"tech", "secret", true},         {L"trainer", "secret", true},
                        {L"tech", "secreT", false},        {L"tech", std::string("secret\0", 7), false},
                        {L"tech", "secre", false},         {L"Tech", "secret", false},
                        {L"nobody", "secret", false},      {L"", "", false}};
  for (const Case& c : cases) EXPECT_EQ(loaded.Verify(c.user, Bytes(c.password)), c.passes) << c.user;

  // Setting a known user replaces that user's entry and leaves the other user as it was.
  loaded.Set(L"tech", Bytes("other"), 1000);
  loaded.Save(kPath);
  UsbLoginStore again;
  ASSERT_TRUE(again.Load(kPath));
  EXPECT_FALSE(again.Verify(L"tech", Bytes("secret"))) << "replaced";
  EXPECT_TRUE(again.Verify(L"tech", Bytes("other")));
  EXPECT_TRUE(again.Verify(L"trainer", Bytes("secret")));
}

TEST(UsbLoginStore, DamagedFilesAreRefused) {
  ce::testing::TempPanel panel;
  const std::string good =
      "Algorithm=\"PBKDF2-HMAC-SHA256\" Iterations=\"1000\" Salt=\"00112233445566778899aabbccddeeff\" "
      "Hash=\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"";
  // Each file has one flaw: it isn't XML, has the wrong root, lacks a name, uses another
  // algorithm, has a short hash, has zero iterations, or has a name byte of 0xff.
  const std::string files[] = {
      "not XML",
      "<Other/>",
      "<UsbLogins><User " + good + "/></UsbLogins>",  // no name
      "<UsbLogins><User Name=\"a\" Algorithm=\"MD5\" Iterations=\"1\" Salt=\"00\" Hash=\"00\"/></UsbLogins>",
      "<UsbLogins><User Name=\"a\" " + good.substr(0, good.find("Hash")) + "Hash=\"0011\"/></UsbLogins>",
      "<UsbLogins><User Name=\"a\" Algorithm=\"PBKDF2-HMAC-SHA256\" Iterations=\"0\" Salt=\"00\" Hash=\"00\"/></UsbLogins>",
      "<UsbLogins><User Name=\"\xff\" " + good + "/></UsbLogins>",
  };
  for (const std::string& file : files) {
    ASSERT_TRUE(ce::testing::PutPanelFile(kPath, file));
    UsbLoginStore store;
    EXPECT_THROW(store.Load(kPath), UsbLoginException) << file;
  }
  // The same attributes with a plain name load, so each refused file above fails only on its own
  // flaw.
  ASSERT_TRUE(ce::testing::PutPanelFile(kPath, "<UsbLogins><User Name=\"a\" " + good + "/></UsbLogins>"));
  UsbLoginStore store;
  EXPECT_TRUE(store.Load(kPath));
}

}  // namespace
