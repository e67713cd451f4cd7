#include "OrvaUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utf8cpp/utf8.h>

#include "ce/file.h"
#include "ce_testing.h"
#include "OrvaUtils/Exception.h"

using namespace OrvaUtils;

TEST(StringUtils, Utf8RoundTripKeepsCharactersAboveTheBasicPlane) {
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";  // "Grüß € 😀"
  const std::wstring wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, std::wstring(L"Gr\u00FC\u00DF \u20AC ") + wchar_t(0x1F600));
  EXPECT_EQ(WideToUtf8(wide), utf8);
}

TEST(StringUtils, MalformedTextRaisesTheUtf8LibraryException) {
  EXPECT_THROW(Utf8ToWide("ab\xC3"), utf8::exception);
  EXPECT_THROW(Utf8ToWide("\xFF"), utf8::exception);
  EXPECT_THROW(WideToUtf8(std::wstring(1, wchar_t(0xD800))), utf8::exception);
}

TEST(StringUtils, CaseInsensitiveEqualityAndOrder) {
  EXPECT_TRUE(EqualsNoCase(L"ABC", L"abc"));
  EXPECT_FALSE(EqualsNoCase(L"abc", L"abcd"));
  EXPECT_TRUE(EqualsNoCase(L"", L""));
  EXPECT_TRUE(EqualsNoCase(L"\u00C4RGER \u0416", L"\u00E4rger \u0436"));
  EXPECT_FALSE(EqualsNoCase(L"a", L"b"));

  CStringILess less;
  EXPECT_FALSE(less(L"ABC", L"abc"));
  EXPECT_FALSE(less(L"abc", L"ABC"));
  EXPECT_TRUE(less(L"abc", L"ABD"));
  EXPECT_TRUE(less(L"ab", L"ABC"));
  // '_' lies between the upper- and lower-case letters: texts are folded to lower case.
  EXPECT_TRUE(less(L"_", L"B"));
  EXPECT_FALSE(less(L"B", L"_"));
}

TEST(StringUtils, HexTextBothWays) {
  const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(BytesToHex(bytes, 0), L"");
  EXPECT_EQ(BytesToHex(bytes, 3), L"000aff");
  EXPECT_EQ(HexToBytes(L"0A1b2"), (std::vector<std::uint8_t>{0x0A, 0x1B}));
  EXPECT_EQ(HexToBytes(L""), std::vector<std::uint8_t>{});
  // A pair that is no hex number is refused, wherever it stands.
  for (const wchar_t* bad : {L"1z", L"z1", L"0A1z", L" 1", L"0x"}) EXPECT_THROW(HexToBytes(bad), Exception) << bad;
}

TEST(StringUtils, SplitFirst) {
  struct Case {
    const wchar_t* text;
    const wchar_t* head;
    const wchar_t* rest;
  };
  for (const Case& c : {Case{L"a=b=c", L"a", L"b=c"}, Case{L"abc", L"abc", L""}, Case{L"=x", L"", L"x"},
                        Case{L"", L"", L""}}) {
    std::wstring head = L"old", rest = L"old";
    SplitFirst(c.text, L'=', head, rest);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  // Splitting a string into itself, as path walks do.
  std::wstring head, rest = L"Software\\Vendor\\App";
  SplitFirst(rest, L'\\', head, rest);
  EXPECT_EQ(head, L"Software");
  EXPECT_EQ(rest, L"Vendor\\App");
}

TEST(StringUtils, SplitMultiStringStopsAtTheFirstEmptyString) {
  struct Case {
    std::wstring buffer;
    std::vector<std::wstring> expected;
  };
  const Case cases[] = {
      {std::wstring(L"\0\0", 2), {}},
      {std::wstring(L"a\0b\0\0", 5), {L"a", L"b"}},
      {std::wstring(L"a\0\0b\0\0", 6), {L"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> out{L"kept"};
    Registry::SplitMultiString(c.buffer.c_str(), out);
    std::vector<std::wstring> expected{L"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected);
  }
  // The bounded form never reads past its count, even without a terminator.
  std::vector<std::wstring> out;
  const wchar_t unterminated[] = {L'a', L'\0', L'b', L'c'};
  Registry::SplitMultiString(unterminated, 4, out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"a", L"bc"}));
}

TEST(StringUtils, TokenizerGivesAnEmptyTokenAfterATrailingSeparator) {
  auto tokens = [](const std::wstring& input) {
    std::wistringstream stream(input);
    Tokenizer tokenizer(stream, L'.');
    std::vector<std::wstring> out;
    std::wstring token;
    while (tokenizer.Next(token)) out.push_back(token);
    EXPECT_EQ(token, L"");
    return out;
  };
  EXPECT_EQ(tokens(L"1.2.3"), (std::vector<std::wstring>{L"1", L"2", L"3"}));
  EXPECT_EQ(tokens(L"1.2."), (std::vector<std::wstring>{L"1", L"2", L""}));
  EXPECT_EQ(tokens(L""), (std::vector<std::wstring>{L""}));
}

TEST(StringUtils, NumbersAsText) {
  EXPECT_EQ(ToString(std::uint32_t{4294967295u}), L"4294967295");
  EXPECT_EQ(ToString(std::int32_t{-1}), L"-1");
  EXPECT_EQ(ToString(std::int32_t{-2147483647 - 1}), L"-2147483648");
}

TEST(StringUtils, Utf16LeKeepsSurrogatePairsAndLoneSurrogates) {
  std::wstring text = L"a";
  text += wchar_t(0x1F600);
  text += wchar_t(0xDC00);  // lone low surrogate, as raw registry data may hold
  const std::string bytes = ToUtf16Le(text);
  EXPECT_EQ(bytes, std::string("a\0\x3D\xD8\x00\xDE\x00\xDC", 8));
  EXPECT_EQ(FromUtf16Le(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() / 2), text);
}

// The panel's file system looks names up with its own fold; the system compares names with its
// string helpers. Over the letters of Latin, Greek and Cyrillic both must agree, or a file the
// system thinks it made anew would open an existing one (and the other way round).
TEST(StringUtils, PanelPathLookupFoldsLikeTheSystem) {
  ce::testing::TempPanel panel;
  ASSERT_TRUE(ce::testing::MakePanelDir(L"\\MMCMemory\\Fold"));
  std::vector<std::wstring> made;
  for (wchar_t c = 0x20; c < 0x500; ++c) {
    if (c == 0x7F || std::wstring_view(L"<>:\"|?*\\/").find(c) != std::wstring_view::npos) continue;
    const std::wstring name = std::wstring(L"f") + c;
    const bool clashes = std::any_of(made.begin(), made.end(), [&](const std::wstring& m) { return EqualsNoCase(m, name); });
    ce::HANDLE file = ce::CreateFileW((L"\\MMCMemory\\Fold\\" + name).c_str(), ce::GENERIC_WRITE, 0, nullptr,
                                      ce::CREATE_NEW, 0, nullptr);
    const bool exists = file == ce::INVALID_HANDLE_VALUE && ce::GetLastError() == ce::ERROR_FILE_EXISTS;
    EXPECT_EQ(exists, clashes) << "U+" << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(exists || file != ce::INVALID_HANDLE_VALUE) << "U+" << std::hex << static_cast<unsigned>(c);
    if (file != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(file);
    if (!exists) made.push_back(name);
  }
  // The two letters the copies once disagreed on.
  EXPECT_TRUE(EqualsNoCase(L"\u0178", L"\u00FF"));
  EXPECT_FALSE(EqualsNoCase(L"\u0130", L"\u0131"));
  EXPECT_FALSE(EqualsNoCase(L"\u0130", L"i"));
}
