// The helper's small settings files: which texts are read as which values, what a damaged file gives,
// and a save that replaces the file whole.
#include <gtest/gtest.h>

#include <optional>

#include "XmlSettingsFile.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

// Wraps children in a Settings element under the given root, after an XML declaration:
// Settings("<A>1</A>") gives the declaration line, then
// <Root><Settings><A>1</A></Settings></Root>. Passing another root lets a case miss the root the
// reader expects.
std::string Settings(const std::string& children, const std::string& root = "Root") {
  return "<?xml version=\"1.0\"?>\n<" + root + "><Settings>" + children + "</Settings></" + root + ">\n";
}

TEST(XmlSettingsFile, OnlyAFileWithItsRootAndSettingsParses) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"complete", Settings("<A>1</A>"), true},
      {"empty Settings", Settings(""), true},
      {"empty file", "", false},
      {"not XML", "Enabled=1", false},
      {"cut short", Settings("<A>1</A>").substr(0, 30), false},
      {"other root", Settings("<A>1</A>", "Other"), false},
      {"no Settings", "<Root><A>1</A></Root>", false},
  };
  // The cut-short case keeps the first 30 characters: the 22 of the declaration line and
  // "<Root><S", so it ends inside the Settings start tag. An empty Settings still parses; a
  // missing Settings element or another root does not.
  for (const auto& c : cases) {
    // Each case gets a fresh reader that expects the root "Root"; only Parse is called, with no
    // Load from the path.
    XmlSettingsFile file(L"\\x.xml", "Root");
    EXPECT_EQ(file.Parse(c.text), c.parses) << c.name;
  }
}

TEST(XmlSettingsFile, ValuesAreTakenOnlyWhenTheirWholeTextConverts) {
  struct Case {
    const char* text;
    std::optional<bool> asBool;
    std::optional<std::int32_t> asInt;
    // A disengaged column means the getter must report failure for that text. Across the table a
    // bool is taken exactly where the int is, as nonzero, plus the words true and false. So "7" is
    // true, "2147483648" fits only the unsigned and is no bool, and "TRUE" fails because case
    // counts.
    std::optional<std::uint32_t> asUnsigned;
  } cases[] = {
      {"true", true, std::nullopt, std::nullopt},
      {"false", false, std::nullopt, std::nullopt},
      {"TRUE", std::nullopt, std::nullopt, std::nullopt},
      {"0", false, 0, 0u},
      {"7", true, 7, 7u},
      {" 42\n", true, 42, 42u},
      {"+5", true, 5, 5u},
      {"-1", true, -1, std::nullopt},
      {"2147483647", true, 2147483647, 2147483647u},
      {"2147483648", std::nullopt, std::nullopt, 2147483648u},
      {"-2147483648", true, -2147483647 - 1, std::nullopt},
      {"4294967295", std::nullopt, std::nullopt, 4294967295u},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    XmlSettingsFile file(L"\\x.xml", "Root");
    ASSERT_TRUE(file.Parse(Settings(std::string("<V>") + c.text + "</V>"))) << c.text;
    bool b = false;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    // Success and value fold into one optional, so a failed getter compares as nullopt whatever it
    // left in b.
    EXPECT_EQ(file.GetBool("V", b) ? std::optional(b) : std::nullopt, c.asBool) << c.text;
    EXPECT_EQ(file.GetInt("V", i) ? std::optional(i) : std::nullopt, c.asInt) << c.text;
    EXPECT_EQ(file.GetUnsigned("V", u) ? std::optional(u) : std::nullopt, c.asUnsigned) << c.text;
  }
  XmlSettingsFile file(L"\\x.xml", "Root");
  ASSERT_TRUE(file.Parse(Settings("<V>1</V>")));
  std::int32_t i = 0;
  // A name absent from Settings fails both the getter and Has.
  EXPECT_FALSE(file.GetInt("Missing", i));
  EXPECT_FALSE(file.Has("Missing"));
}

TEST(XmlSettingsFile, SaveWritesTheValuesInOrderAndReplacesTheFileWhole) {
  ce::testing::TempPanel panel;
  const std::wstring path = L"\\MMCMemory\\s.xml";
  XmlSettingsFile file(path, "Root");
  // Nothing is on the panel yet, so neither Exists nor Load succeeds; New starts an empty document
  // to set values into.
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(file.Load());
  file.New();
  file.SetBool("Enabled", true);
  file.SetValue("Frequency", std::int32_t{-5});
  file.SetValue("Count", std::uint32_t{4294967295u});
  ASSERT_TRUE(file.Save());
  const std::string text = ce::testing::GetPanelFile(path).value_or("");
  // Values keep the order they were set in, indented four spaces per level, and the unsigned
  // maximum comes back as written.
  EXPECT_NE(text.find("<Root>\n    <Settings>\n        <Enabled>1</Enabled>\n        <Frequency>-5</Frequency>\n"
                      "        <Count>4294967295</Count>"),
            std::string::npos)
      << text;
  // A side file with ".new" added must not remain after a successful save.
  EXPECT_FALSE(ce::testing::GetPanelFile(path + L".new")) << "nothing left beside it";

  // A save cut short between its renames: only the complete new file is there, and it is read.
  ASSERT_TRUE(ce::MoveFileW(path.c_str(), (path + L".new").c_str()));
  // A new reader finds and loads the settings even though only the ".new" copy is on the panel.
  XmlSettingsFile again(path, "Root");
  EXPECT_TRUE(again.Exists());
  ASSERT_TRUE(again.Load());
  std::uint32_t count = 0;
  EXPECT_TRUE(again.GetUnsigned("Count", count));
  EXPECT_EQ(count, 4294967295u);

  // The folder is gone: nothing can be written, and the caller hears it.
  XmlSettingsFile nowhere(L"\\MMCMemory\\Gone\\s.xml", "Root");
  nowhere.New();
  EXPECT_FALSE(nowhere.Save());
}

}  // namespace
