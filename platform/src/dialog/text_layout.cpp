// Text helpers shared by the dialog manager and the front ends.
#include "dialog/dialog_core.h"
#include "internal.h"

namespace ce::detail {

// Splits on \n, strips a trailing \r, and packs space-separated words greedily into lines of at
// most width characters. A word longer than width is cut into width-sized pieces: "abcdefg" at
// width 3 gives "abc", "def", "g".
std::vector<std::wstring> WrapText(const std::wstring& text, int width) {
  // A width below 1 is treated as 1, so cutting always makes progress.
  if (width < 1) width = 1;
  auto w = static_cast<std::size_t>(width);
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(L'\n', start);
    std::wstring para = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!para.empty() && para.back() == L'\r') para.pop_back();
    std::wstring line;
    std::size_t i = 0;
    bool any = false;
    while (i < para.size()) {
      std::size_t j = para.find(L' ', i);
      std::wstring word = para.substr(i, j == std::wstring::npos ? std::wstring::npos : j - i);
      i = j == std::wstring::npos ? para.size() : j + 1;
      // A word too long for a line is cut.
      while (word.size() > w) {
        if (!line.empty()) {
          lines.push_back(line);
          line.clear();
        }
        lines.push_back(word.substr(0, w));
        word.erase(0, w);
        any = true;
      }
      if (line.empty()) {
        line = word;
      } else if (line.size() + 1 + word.size() <= w) {
        line += L' ';
        line += word;
      } else {
        lines.push_back(line);
        line = word;
      }
    }
    // An empty paragraph still yields one empty line; "abcdef" at width 3 yields only "abc" and
    // "def", since any is set and the remainder is empty.
    if (!line.empty() || !any) lines.push_back(line);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

namespace {
struct Label {
  int id;
  const wchar_t* text;
};
// One table serves both lookups, so a label from ButtonLabel maps back to its id.
constexpr Label kLabels[] = {{IDOK, L"OK"},       {IDCANCEL, L"Cancel"}, {IDABORT, L"Abort"}, {IDRETRY, L"Retry"},
                             {IDIGNORE, L"Ignore"}, {IDYES, L"Yes"},       {IDNO, L"No"}};
}  // namespace

std::wstring ButtonLabel(int id) {
  for (const auto& l : kLabels)
    if (l.id == id) return l.text;
  // An id with no label shows as its decimal number.
  return std::to_wstring(id);
}

// Matches case-insensitively; 0 means no known label.
int ButtonIdOfLabel(const std::wstring& label) {
  for (const auto& l : kLabels)
    if (EqualsNoCase(label, l.text)) return l.id;
  return 0;
}

}  // namespace ce::detail
