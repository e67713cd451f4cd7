// Layout of the dialogs on a grid of terminal cells.
#include "frontend/screen.h"

#include <algorithm>

#include "ce/file.h"
#include "panel/frontend.h"
#include "window/window_core.h"

namespace ce::detail {
namespace {

// Rounds toward minus infinity for a positive b, where / truncates toward zero: FloorDiv(-1, 8) is
// -1, not 0. CeilDiv(9, 8) is 2 and CeilDiv(-9, 8) is -1.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int CeilDiv(int a, int b) { return -FloorDiv(-a, b); }

DWORD ScreenStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// "&Run" shows as "Run"; "&&" as "&".
std::wstring Label(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each & is dropped and the character after it kept; a trailing & has nothing after it and
    // stays.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// A plain cut with no mark, used where the room is known to be ample or a mark is not wanted.
std::wstring Fit(const std::wstring& text, int width) {
  if (width <= 0) return L"";
  return static_cast<int>(text.size()) <= width ? text : text.substr(0, static_cast<std::size_t>(width));
}

// A text cut to its room shows that it was cut: its end (or its start) gives way to a mark.
std::wstring CutEnd(const std::wstring& text, int width) {
  if (width <= 0) return L"";
  if (static_cast<int>(text.size()) <= width) return text;
  // "Settings" in 5 cells keeps "Sett" and the mark.
  return text.substr(0, static_cast<std::size_t>(width - 1)) + wchar_t(kEllipsis);
}

std::wstring CutStart(const std::wstring& text, int width) {
  if (width <= 0) return L"";
  if (static_cast<int>(text.size()) <= width) return text;
  // The end is kept, since a path's last parts tell most: "C:\Data\Logs" in 6 cells gives the mark
  // and "\Logs".
  return wchar_t(kEllipsis) + text.substr(text.size() - static_cast<std::size_t>(width - 1));
}

std::wstring Center(const std::wstring& text, int width) {
  std::wstring t = Fit(text, width);
  // An odd pad puts the extra space on the right: "OK" in 5 cells has one space before it and two
  // after.
  int pad = width - static_cast<int>(t.size());
  return std::wstring(static_cast<std::size_t>(pad / 2), L' ') + t +
         std::wstring(static_cast<std::size_t>(pad - pad / 2), L' ');
}

const wchar_t* IconGlyph(HICON icon) {
  // A known resource id becomes a three-cell mark, any other icon (*), and a null icon nothing.
  switch (IconResourceId(icon)) {
    case 32513: return L"(x)";
    case 32514: return L"(?)";
    case 32515: return L"(!)";
    case 32516: return L"(i)";
    default: return icon ? L"(*)" : L"";
  }
}

bool IsCheckBox(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

// Whether a shown check box lies anywhere below the window.
bool ShowsCheckBox(HWND hwnd) {
  // Hidden windows are skipped along with everything below them.
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    if (KindOf(c) == ControlKind::Button && IsCheckBox(ScreenStyleOf(c) & BS_TYPEMASK)) return true;
    if (ShowsCheckBox(c)) return true;
  }
  return false;
}

// A cell shows what covers its centre pixel, and a click on a cell goes to that pixel
// (CellToPixel): drawing and hit-testing share this one mapping of pixels to cells. Pixels from p0
// to p1 (excluded) cover the cells from FirstCell(p0) to FirstCell(p1) (excluded).
int FirstCell(int pixel, int size) { return CeilDiv(pixel - size / 2, size); }

// If cells were 8 pixels wide, a control from pixel 10 to 30 would cover cells FirstCell(10) = 1
// to FirstCell(30) = 4, excluded. Cells 1 to 3 have centres 12, 20 and 28, all inside it.
CellRect CellsOf(int left, int top, int right, int bottom) {
  return CellRect{FirstCell(left, kCellWidth), FirstCell(top, kCellHeight), FirstCell(right, kCellWidth),
                  FirstCell(bottom, kCellHeight)};
}

CellRect Offset(CellRect r, int dx, int dy) { return CellRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// The cells of a window whose parent's client area starts at pixel (bx, by) of the top-level client
// area, relative to that area's first cell.
CellRect CellsOfChild(HWND hwnd, int bx, int by, int& ax, int& ay) {
  RECT r{};
  GetWindowRect(hwnd, &r);  // relative to the parent's client area
  // ax and ay return the window's own top-left in top-level client pixels; callers pass them on as
  // bx and by for its children.
  ax = bx + r.left;
  ay = by + r.top;
  return CellsOf(ax, ay, ax + (r.right - r.left), ay + (r.bottom - r.top));
}

// The last row that a shown control of a top-level window's client area takes, and the cells of
// the focused control, each within what its parents let show.
void Extent(HWND hwnd, int bx, int by, const CellRect& clip, HWND focus, int& lastRow, std::optional<CellRect>& focusCells) {
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    int ax = 0, ay = 0;
    CellRect inner = clip.Intersect(CellsOfChild(c, bx, by, ax, ay));
    if (inner.Empty()) continue;
    // A child dialog's own rectangle does not count, only the controls in it, so an empty area of
    // a page is not kept on screen when rows are short.
    if (KindOf(c) != ControlKind::Dialog) lastRow = std::max(lastRow, inner.bottom - 1);
    if (c == focus) focusCells = inner;
    Extent(c, ax, ay, inner, focus, lastRow, focusCells);
  }
}

// The keys, on the bottom border of the window the technician works in: the longest that fits.
// Space ticks only where a box is shown.
const wchar_t* const kKeyHelp[] = {
    L" Tab move  Space press  Enter OK  Esc cancel  or click ",
    L" Tab  Space  Enter  Esc  click ",
    L" Tab Space Enter Esc ",
};
// Chosen in place of kKeyHelp when a check box is shown, since Space also ticks it.
const wchar_t* const kBoxKeyHelp[] = {
    L" Tab move  Space tick/press  Enter OK  Esc cancel  or click ",
    L" Tab move  Space tick/press  Enter OK  Esc cancel ",
    L" Tab  Space  Enter  Esc  click ",
    L" Tab Space Enter Esc ",
};
const wchar_t* const kFileKeyHelp[] = {
    L" Tab next field  Enter open/choose  PgUp PgDn Home End  Esc cancel ",
    L" Tab next field  Enter open/choose  Esc cancel ",
    L" Tab  Enter  Esc ",
};

// Texts run from longest to shortest, and the first that fits in room is put; when none fits,
// nothing is shown.
template <std::size_t N>
void PutHelp(Screen& s, const wchar_t* const (&texts)[N], int x, int y, int room, const CellRect& clip) {
  for (const wchar_t* text : texts) {
    std::wstring t = text;
    if (static_cast<int>(t.size()) <= room) {
      s.Put(x, y, t, kPlain, clip);
      return;
    }
  }
}

// Draws windows into one Screen, with focus_ shown in reverse. Each recursion narrows the clip to
// the parent's shown cells, so no child draws outside its parent.
class Painter {
 public:
  Painter(Screen& s, HWND focus) : s_(s), focus_(focus) {}

  // Arrows take the end rows and the track the rest. With 12 rows the track has 10; for nMin 0,
  // nMax 99 and page 20, the thumb is 10*20/100 = 2 rows. At nPos 40 it starts 40*8/80 = 4 rows
  // into the track. A range no bigger than the page draws no thumb.
  void ScrollBar(int x, int top, int bottom, const SCROLLINFO& si, unsigned attr, const CellRect& clip) {
    int n = bottom - top;
    if (n <= 0) return;
    s_.Put(x, top, std::wstring(1, kUpArrow), attr, clip);
    if (n >= 2) s_.Put(x, bottom - 1, std::wstring(1, kDownArrow), attr, clip);
    int track = n - 2;
    if (track <= 0) return;
    s_.Fill(CellRect{x, top + 1, x + 1, bottom - 1}, kTrack, attr, clip);
    int range = si.nMax - si.nMin + 1;
    int page = std::max(1, static_cast<int>(si.nPage));
    if (range <= page) return;
    int size = std::max(1, track * page / range);
    int at = (si.nPos - si.nMin) * (track - size) / std::max(1, range - page);
    s_.Fill(CellRect{x, top + 1 + at, x + 1, top + 1 + at + size}, kThumb, attr, clip);
  }

  // Draws a window whose parent's client area starts at pixel (bx, by) of the top-level client
  // area, which starts at cell (ox, oy).
  void Window(HWND hwnd, int bx, int by, int ox, int oy, const CellRect& clip) {
    if (!IsWindowVisible(hwnd)) return;
    int ax = 0, ay = 0;
    CellRect cr = Offset(CellsOfChild(hwnd, bx, by, ax, ay), ox, oy);
    CellRect inner = clip.Intersect(cr);
    if (inner.Empty()) return;
    // A disabled window or one below a disabled parent is dimmed; the focused control is reversed.
    unsigned attr = EnabledDeep(hwnd) ? kPlain : kDim;
    if (hwnd == focus_) attr |= kReverse;
    int width = cr.right - cr.left;
    int rows = cr.bottom - cr.top;
    DWORD style = ScreenStyleOf(hwnd);
    auto extra = ExtraOf(hwnd);
    switch (KindOf(hwnd)) {
      case ControlKind::Button: {
        DWORD type = style & BS_TYPEMASK;
        std::wstring label = Label(TextOf(hwnd));
        UINT check = extra ? extra->check : 0;
        if (type == BS_GROUPBOX) {
          // A group box frame is never reversed; it is not a tab stop.
          s_.Frame(cr, attr & ~kReverse, inner);
          if (!label.empty()) s_.Put(cr.left + 1, cr.top, L" " + Fit(label, width - 4) + L" ", attr, inner);
        } else if (IsCheckBox(type) || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
          std::wstring mark = IsCheckBox(type)
                                  ? (check == BST_CHECKED ? L"[x] " : check == BST_INDETERMINATE ? L"[-] " : L"[ ] ")
                                  : (check ? L"(*) " : L"( ) ");
          // A label longer than its row goes on in the rows below when the box has them.
          auto lines = rows > 1 ? WrapText(label, std::max(1, width - 4)) : std::vector<std::wstring>{label};
          // Rows after the first are indented by four, under the label and past the mark.
          for (int i = 0; i < rows && i < static_cast<int>(lines.size()); ++i)
            s_.Put(cr.left, cr.top + i, Fit((i == 0 ? mark : L"    ") + lines[static_cast<std::size_t>(i)], width), attr,
                   inner);
        } else {
          bool isDefault = type == BS_DEFPUSHBUTTON;
          // The face goes on the middle row: top+1 for 3 rows, top for 2.
          int row = cr.top + (rows - 1) / 2;
          // The default button shows in < > and bold; narrower than 2 cells, only the label is
          // shown.
          std::wstring face = width >= 2 ? (isDefault ? L"<" : L"[") + Center(label, width - 2) + (isDefault ? L">" : L"]")
                                         : Fit(label, width);
          // A pushed button is reversed as the focus is.
          if (extra && extra->pushed) attr |= kReverse;
          s_.Put(cr.left, row, face, attr | (isDefault ? kBold : kPlain), inner);
        }
        break;
      }
      case ControlKind::Static: {
        if ((style & SS_TYPEMASK) == SS_ICON) {
          s_.Put(cr.left, cr.top, IconGlyph(extra ? extra->icon : nullptr), attr, inner);
          break;
        }
        auto lines = WrapText(Label(TextOf(hwnd)), width);
        int row = cr.top;
        for (const auto& line : lines) {
          if (row >= cr.bottom) break;
          int x = cr.left;
          DWORD align = style & SS_TYPEMASK;
          // For a 10-cell static, a 4-character line starts 3 cells in when centred and 6 when
          // right-aligned; max keeps a wider line at the left edge.
          if (align == SS_CENTER) x += (width - static_cast<int>(line.size())) / 2;
          else if (align == SS_RIGHT) x += width - static_cast<int>(line.size());
          s_.Put(std::max(x, cr.left), row++, line, attr & ~kReverse, inner);
        }
        break;
      }
      case ControlKind::Edit: {
        bool bar = (style & WS_VSCROLL) != 0;
        int textWidth = std::max(1, width - (bar ? 1 : 0));
        auto lines = WrapText(TextOf(hwnd), textWidth);
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        if (bar) GetScrollInfo(hwnd, SB_VERT, &si);
        // nPos is clamped into the wrapped lines; with no bar, si keeps nPos 0 and the text starts
        // at the top.
        int first = std::max(0, std::min(si.nPos, static_cast<int>(lines.size()) - 1));
        // The text area is blanked so nothing drawn earlier shows through short lines. Text is
        // never reversed; a focused edit shows focus on its bar.
        s_.Fill(CellRect{cr.left, cr.top, cr.left + textWidth, cr.bottom}, L' ', attr & ~kReverse, inner);
        for (int row = cr.top, i = first; row < cr.bottom && i < static_cast<int>(lines.size()); ++row, ++i)
          s_.Put(cr.left, row, lines[static_cast<std::size_t>(i)], attr & ~kReverse, inner);
        if (bar) ScrollBar(cr.right - 1, cr.top, cr.bottom, si, attr, inner);
        break;
      }
      case ControlKind::ScrollBar: {
        if (!extra) break;
        if (style & SBS_VERT) {
          ScrollBar(cr.left, cr.top, cr.bottom, extra->scroll, attr, inner);
        } else {
          // A horizontal bar shows its arrows and track but no thumb.
          s_.Put(cr.left, cr.top, L"<" + std::wstring(static_cast<std::size_t>(std::max(0, width - 2)), kTrack) + L">",
                 attr, inner);
        }
        break;
      }
      case ControlKind::Dialog:
        // A child dialog blanks its area so a page covers what lies behind it.
        s_.Fill(inner, L' ', kPlain, inner);
        break;
      default: {
        std::wstring text = TextOf(hwnd);
        if (!text.empty()) s_.Put(cr.left, cr.top, Fit(text, width), attr, inner);
        break;
      }
    }
    // Children are drawn after the parent in GetWindow order, each later one over earlier ones.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) Window(c, ax, ay, ox, oy, inner);
  }

  // A top-level window in a frame, its caption on the top border. When the terminal is too short
  // for it, the rows below its last control go first; then the window scrolls so that the focused
  // control stays in view (arrows on the right border show that more lies above or below).
  void TopLevel(HWND hwnd, bool keyHelp) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    // The window's size in cells, counted from pixel 0 by the same FirstCell mapping.
    int w = std::max(1, FirstCell(r.right - r.left, kCellWidth));
    int h = std::max(1, FirstCell(r.bottom - r.top, kCellHeight));
    int lastRow = -1;
    std::optional<CellRect> focusCells;
    Extent(hwnd, 0, 0, CellRect{0, 0, w, h}, focus_, lastRow, focusCells);
    int shown = h, top = 0;
    // Take h 30, a 24-row screen and lastRow 19: shown becomes 22, rows below 22 are dropped, and
    // nothing scrolls. With lastRow 25 instead, shown would be 26, which is still too tall, so it
    // becomes 22. A focus on rows 23 to 25 then gives top = min(23, 3) = 3.
    if (h + 2 > s_.Rows()) {
      shown = std::min(h, std::max(lastRow + 1, s_.Rows() - 2));
      if (shown + 2 > s_.Rows()) {
        shown = std::max(1, s_.Rows() - 2);
        if (focusCells && focusCells->bottom > shown) top = std::min(focusCells->top, focusCells->bottom - shown);
        top = std::max(0, std::min(top, h - shown));
      }
    }
    // The frame is centred, with w+2 and shown+2 for the borders.
    int fx = std::max(0, (s_.Cols() - (w + 2)) / 2);
    int fy = std::max(0, (s_.Rows() - (shown + 2)) / 2);
    CellRect all{0, 0, s_.Cols(), s_.Rows()};
    CellRect frame{fx, fy, fx + w + 2, fy + shown + 2};
    s_.Fill(frame, L' ', kPlain, all);
    s_.Frame(frame, kPlain, all);
    CellRect client{fx + 1, fy + 1, fx + 1 + w, fy + 1 + shown};
    // Subtracting top moves the children up by the scrolled rows; the client clip keeps them
    // inside the frame. The close box starts unset.
    Screen::Origin origin{hwnd, fx + 1, fy + 1 - top, frame, client.Intersect(all), std::nullopt};
    std::wstring caption = TextOf(hwnd);
    DWORD style = ScreenStyleOf(hwnd);
    bool active = hwnd == ActiveRoot();
    if (!caption.empty()) s_.Put(fx + 2, fy, L" " + Fit(caption, w - 6) + L" ", active ? kBold : kPlain, all);
    if (style & WS_SYSMENU) {
      // Three cells ending just inside the right border, the same three columns TouchCell takes as
      // the close box.
      origin.closeBox = std::make_pair(fx + w - 2, fy);
      s_.Put(fx + w - 2, fy, L"[x]", kPlain, all);
    }
    // top > 0 puts an up arrow at the first client row; a control below the last shown row puts a
    // down arrow at the last.
    if (top > 0) s_.Put(fx + w + 1, fy + 1, std::wstring(1, kUpArrow), kBold, all);
    if (lastRow >= top + shown) s_.Put(fx + w + 1, fy + shown, std::wstring(1, kDownArrow), kBold, all);
    // Only the active window shows key help, on its bottom border.
    if (keyHelp && ShowsCheckBox(hwnd)) PutHelp(s_, kBoxKeyHelp, fx + 2, frame.bottom - 1, w - 2, all);
    else if (keyHelp) PutHelp(s_, kKeyHelp, fx + 2, frame.bottom - 1, w - 2, all);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      Window(c, 0, 0, origin.x, origin.y, origin.client);
    // Windows are recorded in drawing order; CellToPixel finds its window here.
    s_.windows.push_back(origin);
  }

  // The dialog is at most 72 by 20 cells and needs 20 by 9, else nothing is drawn and s_.file
  // keeps its value. From the top, the rows hold the title, folder, list, message, name, type,
  // buttons and help.
  void File(const ModalSession& session, FileView& view) {
    int w = std::min(s_.Cols() - 2, 72), h = std::min(s_.Rows() - 2, 20);
    if (w < 20 || h < 9) return;
    int x = (s_.Cols() - w) / 2, y = (s_.Rows() - h) / 2;
    int room = w - 4;
    CellRect all{0, 0, s_.Cols(), s_.Rows()};
    CellRect box{x, y, x + w, y + h};
    s_.Fill(box, L' ', kPlain, all);
    s_.Frame(box, kPlain, all);
    s_.Put(x + 2, y, L" " + Fit(session.file.title, w - 6) + L" ", kBold, all);
    Screen::FileParts parts;
    parts.box = box;
    // A refusal is shown whole, above the name: its lines take rows from the bottom of the list
    // (which keeps three).
    int nameRow = y + h - 4;
    auto message = view.message.empty() ? std::vector<std::wstring>{} : WrapText(view.message, room);
    // The message leaves the list three rows: at h 20 and y 2, nameRow is 18 and most is 18-4-3 =
    // 11.
    int most = std::max(0, nameRow - (y + 2) - 3);
    if (static_cast<int>(message.size()) > most) {
      message.resize(static_cast<std::size_t>(most));
      if (!message.empty()) {
        auto& last = message.back();
        // The last kept line is cut by one cell if needed to make room for the mark.
        if (static_cast<int>(last.size()) >= room) last.resize(static_cast<std::size_t>(room - 1));
        last += wchar_t(kEllipsis);
      }
    }
    int messageRows = static_cast<int>(message.size());
    for (int i = 0; i < messageRows; ++i)
      s_.Put(x + 2, nameRow - messageRows + i, message[static_cast<std::size_t>(i)], kBold, all);
    parts.list = CellRect{x + 2, y + 2, x + w - 2, nameRow - messageRows};
    int rows = parts.list.bottom - parts.list.top;
    int count = static_cast<int>(view.entries.size());
    view.rows = rows;
    // The selection is scrolled into view, then top is clamped. With 50 entries, 10 rows and the
    // selection at 25, top becomes 16. With fewer entries than rows, count-rows is negative and
    // top becomes 0.
    if (view.selected < view.top) view.top = view.selected;
    if (view.selected >= view.top + rows) view.top = view.selected - rows + 1;
    view.top = std::max(0, std::min(view.top, count - rows));
    // The folder, its start cut when long, and which entries the list shows when not all.
    std::wstring position = count > rows ? std::to_wstring(view.top + 1) + L"-" +
                                               std::to_wstring(std::min(count, view.top + rows)) + L" of " +
                                               std::to_wstring(count)
                                         : std::wstring();
    // The folder gets room less "Folder: " (8 cells) and, when shown, the position and a space.
    int folderRoom = room - 8 - (position.empty() ? 0 : static_cast<int>(position.size()) + 1);
    s_.Put(x + 2, y + 1, L"Folder: " + CutStart(view.folder, folderRoom), kPlain, all);
    if (!position.empty()) s_.Put(x + w - 2 - static_cast<int>(position.size()), y + 1, position, kPlain, all);
    for (int i = 0; i < rows && view.top + i < count; ++i) {
      const auto& [name, folder] = view.entries[static_cast<std::size_t>(view.top + i)];
      // The selected entry is reversed while the list has the focus, bold otherwise.
      unsigned attr = view.top + i == view.selected ? (view.focus == 0 ? kReverse : kBold) : kPlain;
      // Folders are shown with a trailing backslash.
      s_.Put(parts.list.left, parts.list.top + i, CutEnd(folder ? name + L"\\" : name, room), attr, all);
    }
    // Arrows beside the list: more entries above, more below.
    if (view.top > 0) s_.Put(x + w - 2, parts.list.top, std::wstring(1, kUpArrow), kBold, all);
    if (view.top + rows < count) s_.Put(x + w - 2, parts.list.bottom - 1, std::wstring(1, kDownArrow), kBold, all);
    if (view.entries.empty()) s_.Put(parts.list.left, parts.list.top, L"(empty)", kDim, all);
    parts.name = CellRect{x + 8, nameRow, x + w - 2, nameRow + 1};
    s_.Put(x + 2, nameRow, L"Name:", kPlain, all);
    int fieldWidth = parts.name.right - parts.name.left;
    // A name that fills the field shows its end behind the mark in fieldWidth-1 cells, so at least
    // one underscore always follows.
    std::wstring shown = static_cast<int>(view.name.size()) >= fieldWidth ? CutStart(view.name, fieldWidth - 1) : view.name;
    s_.Put(parts.name.left, parts.name.top, shown + std::wstring(static_cast<std::size_t>(fieldWidth - static_cast<int>(shown.size())), L'_'),
           view.focus == 1 ? kReverse : kPlain, all);
    const auto& filters = session.file.filters;
    if (!filters.empty())
      s_.Put(x + 2, y + h - 3, Fit(L"Type: " + filters[std::min(session.file.filterIndex, filters.size() - 1)].description, room),
             kPlain, all);
    // The rectangles go into s_.file for clicks; focus values 0 to 3 are list, name, OK and
    // Cancel, the cycle FileDialogKey's Tab walks.
    parts.ok = CellRect{x + w - 22, y + h - 2, x + w - 14, y + h - 1};
    parts.cancel = CellRect{x + w - 12, y + h - 2, x + w - 2, y + h - 1};
    s_.Put(parts.ok.left, parts.ok.top, L"[  OK  ]", view.focus == 2 ? kReverse : kBold, all);
    s_.Put(parts.cancel.left, parts.cancel.top, L"[ Cancel ]", view.focus == 3 ? kReverse : kPlain, all);
    PutHelp(s_, kFileKeyHelp, x + 2, y + h - 1, room, all);
    s_.file = parts;
  }

 private:
  Screen& s_;
  HWND focus_;
};

}  // namespace

std::wstring TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  // Room is made for the terminator GetWindowTextW writes, which resize then drops.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

CellRect CellRect::Intersect(const CellRect& o) const {
  // The result may be empty (right <= left or bottom <= top), which callers check with Empty.
  return CellRect{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

// Both dimensions are at least 1, so cells_ is never empty and y*cols_+x indexing holds.
Screen::Screen(int cols, int rows)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)), cells_(static_cast<std::size_t>(cols_ * rows_)) {}

// Each character takes one cell, clipped both to clip and to the screen; control characters become
// spaces.
void Screen::Put(int x, int y, const std::wstring& text, unsigned attr, const CellRect& clip) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int cx = x + static_cast<int>(i);
    if (!clip.Contains(cx, y) || cx < 0 || cx >= cols_ || y < 0 || y >= rows_) continue;
    wchar_t c = text[i];
    if (c < 0x20 || c == 0x7F) c = L' ';
    cells_[static_cast<std::size_t>(y * cols_ + cx)] = Cell{c, attr};
  }
}

void Screen::Fill(const CellRect& r, wchar_t ch, unsigned attr, const CellRect& clip) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (clip.Contains(x, y) && x >= 0 && x < cols_ && y >= 0 && y < rows_)
        cells_[static_cast<std::size_t>(y * cols_ + x)] = Cell{ch, attr};
}

void Screen::Frame(const CellRect& r, unsigned attr, const CellRect& clip) {
  // Below 2 by 2 nothing is drawn. The lines leave out the corners, which are put last.
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  Fill(CellRect{r.left + 1, r.top, r.right - 1, r.top + 1}, kHLine, attr, clip);
  Fill(CellRect{r.left + 1, r.bottom - 1, r.right - 1, r.bottom}, kHLine, attr, clip);
  Fill(CellRect{r.left, r.top + 1, r.left + 1, r.bottom - 1}, kVLine, attr, clip);
  Fill(CellRect{r.right - 1, r.top + 1, r.right, r.bottom - 1}, kVLine, attr, clip);
  Put(r.left, r.top, std::wstring(1, kTopLeft), attr, clip);
  Put(r.right - 1, r.top, std::wstring(1, kTopRight), attr, clip);
  Put(r.left, r.bottom - 1, std::wstring(1, kBottomLeft), attr, clip);
  Put(r.right - 1, r.bottom - 1, std::wstring(1, kBottomRight), attr, clip);
}

// One string per row with trailing spaces trimmed, so a blank row is an empty string.
std::vector<std::wstring> Screen::Lines() const {
  std::vector<std::wstring> out;
  for (int y = 0; y < rows_; ++y) {
    std::wstring line;
    for (int x = 0; x < cols_; ++x) line += At(x, y).ch;
    while (!line.empty() && line.back() == L' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Entries are ".." (except at the root "\"), then folders, then files, each sorted by FoldCase.
// Folders are never filtered. A file shows with no filter, with a filter of no patterns, or when
// any pattern matches it. Selection and scroll go back to the first entry.
void FileView::Load(const FileRequest& request) {
  entries.clear();
  std::vector<std::wstring> folders, files;
  std::wstring pattern = folder == L"\\" ? L"\\*" : folder + L"\\*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  const FileFilter* filter =
      request.filters.empty() ? nullptr : &request.filters[std::min(request.filterIndex, request.filters.size() - 1)];
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(name);
        continue;
      }
      bool shown = !filter || filter->patterns.empty();
      if (filter)
        for (const auto& p : filter->patterns) shown = shown || DialogMatchPattern(p, name);
      if (shown) files.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  auto byName = [](const std::wstring& a, const std::wstring& b) { return FoldCase(a) < FoldCase(b); };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  if (folder != L"\\") entries.emplace_back(L"..", true);
  for (auto& f : folders) entries.emplace_back(f, true);
  for (auto& f : files) entries.emplace_back(f, false);
  selected = 0;
  top = 0;
}

Screen Layout(int cols, int rows, HWND focus, FileView* fileView) {
  Screen screen(cols, rows);
  Painter painter(screen, focus);
  HWND active = ActiveRoot();
  auto order = TopLevelZOrder();
  // The window the technician works in goes on top of the others.
  std::stable_partition(order.begin(), order.end(), [&](HWND h) { return h != active; });
  for (HWND hwnd : order)
    if (IsWindowVisible(hwnd)) painter.TopLevel(hwnd, hwnd == active);
  ModalSession* m = InnermostModal();
  // The file dialog is drawn only when the innermost modal is one and a view is given;
  // RenderScreen gives none.
  if (m && m->kind == ModalKind::FileDialog && fileView) painter.File(*m, *fileView);
  return screen;
}

void PaintFileDialog(Screen& screen, const ModalSession& session, FileView& view) {
  Painter(screen, nullptr).File(session, view);
}

std::optional<POINT> CellToPixel(const Screen& screen, HWND root, int x, int y) {
  for (const auto& o : screen.windows) {
    if (o.hwnd != root) continue;
    if (!o.client.Contains(x, y)) return std::nullopt;
    RECT r = ScreenRect(root);
    // Maps the cell to its centre pixel on screen. o.x and o.y already include the window's
    // scroll, so a scrolled row maps to the right control. A cell outside the client area, or a
    // root not drawn, gives nothing.
    return POINT{r.left + (x - o.x) * kCellWidth + kCellWidth / 2, r.top + (y - o.y) * kCellHeight + kCellHeight / 2};
  }
  return std::nullopt;
}

}  // namespace ce::detail

namespace ce {

// Only the characters are returned; attributes are dropped and no file dialog is drawn.
std::vector<std::wstring> RenderScreen(int cols, int rows) {
  return detail::Layout(cols, rows, GetFocus(), nullptr).Lines();
}

}  // namespace ce
