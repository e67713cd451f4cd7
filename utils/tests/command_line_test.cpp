/*
 * Tests SplitCommandLine against a table of quoting and backslash cases, the fallback to the
 * module name for an empty line, a missing count pointer and a very large line. Split also checks
 * the returned block's layout before freeing it with FreeCommandLine.
 */
#include "OrvaUtils/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ce/types.h"

namespace {

std::vector<std::wstring> Split(const wchar_t* line) {
  int count = -1;
  wchar_t** argv = SplitCommandLine(line, &count);
  EXPECT_NE(argv, nullptr);
  if (!argv) return {};
  std::vector<std::wstring> out(argv, argv + count);
  EXPECT_EQ(argv[count], nullptr);
  // The texts lie in the block right behind the pointers, one after another.
  const auto* texts = reinterpret_cast<const wchar_t*>(argv + count + 1);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(argv[i], texts);
    // Each text is followed by its NUL, hence the + 1.
    texts += out[i].size() + 1;
  }
  FreeCommandLine(argv);
  return out;
}

}  // namespace

TEST(SplitCommandLine, QuotingRules) {
  using V = std::vector<std::wstring>;
  struct Case {
    const wchar_t* line;
    V args;
  };
  // In p a\\"b c" two backslashes before a quote give one backslash and the quote opens a span, so
  // b c joins; in p "a""b" c a doubled quote inside a span gives a literal quote and the span
  // stays open, so the space and c join too.
  const Case cases[] = {
      {L"prog a \"b c\" d", V{L"prog", L"a", L"b c", L"d"}},
      {L"prog \t a\t\tb  ", V{L"prog", L"a", L"b"}},
      // Program name: up to its closing quote, or to the first control character or blank.
      {L"\"C:\\Program Files\\x.exe\" a", V{L"C:\\Program Files\\x.exe", L"a"}},
      {L"\"unterminated name", V{L"unterminated name"}},
      {L"\\\\a\\\"b c", V{L"\\\\a\\\"b", L"c"}},
      {L"prog\x01" L"a b", V{L"prog", L"a", L"b"}},
      {L"\"\" x", V{L"", L"x"}},
      // Backslashes: 2n + quote, 2n+1 + quote, and without a quote.
      {L"p a\\\\\"b c\"", V{L"p", L"a\\b c"}},
      {L"p a\\\\\\\"b", V{L"p", L"a\\\"b"}},
      {L"p a\\\\b\\c\\", V{L"p", L"a\\\\b\\c\\"}},
      {L"p \"a\"\"b\"", V{L"p", L"a\"b"}},
      {L"p \"a\"\"b\" c", V{L"p", L"a\"b c"}},
      {L"p \"\"", V{L"p", L""}},
      {L"p \"a b", V{L"p", L"a b"}},
      {L"p a\"b\"c", V{L"p", L"abc"}},
      {L"p \\\"", V{L"p", L"\""}},
      {L"-wait \\MMCMemory\\Backups\\Panel.vrp", V{L"-wait", L"\\MMCMemory\\Backups\\Panel.vrp"}},
      {L"\u00C4 \u00FC\u6F22", V{L"\u00C4", L"\u00FC\u6F22"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << testing::PrintToString(std::wstring(c.line));
}

TEST(SplitCommandLine, EmptyLineSplitsTheModuleName) {
  // PANEL_IMAGE supplies the module name in this test setting; it is removed afterwards so other
  // tests do not see it.
  setenv("PANEL_IMAGE", "\\MMCMemory\\Vestrum\\Vestrum.exe", 1);
  EXPECT_EQ(Split(L""), std::vector<std::wstring>{L"\\MMCMemory\\Vestrum\\Vestrum.exe"});
  EXPECT_EQ(Split(nullptr), std::vector<std::wstring>{L"\\MMCMemory\\Vestrum\\Vestrum.exe"});
  unsetenv("PANEL_IMAGE");
}

TEST(SplitCommandLine, MissingCountPointer) {
  // Cleared first so the expected error comes from this call.
  ce::SetLastError(0);
  EXPECT_EQ(SplitCommandLine(L"a b", nullptr), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST(SplitCommandLine, LongLinesFitTheirBlock) {
  // Many arguments and long ones: the block must hold this host's pointers and characters.
  std::wstring line = L"prog";
  // Each argument is "arg N\\": two backslashes before the closing quote give one, so argument i+1
  // is arg i\; prog, 2000 of these and the long one make 2002.
  for (int i = 0; i < 2000; ++i) line += L" \"arg " + std::to_wstring(i) + L"\\\\\"";
  line += L" " + std::wstring(100000, L'x');
  const auto args = Split(line.c_str());
  ASSERT_EQ(args.size(), 2002u);
  EXPECT_EQ(args[1], L"arg 0\\");
  EXPECT_EQ(args[2000], L"arg 1999\\");
  EXPECT_EQ(args[2001].size(), 100000u);
}
