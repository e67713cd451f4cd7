// The picture a terminal shows of the dialogs: a grid of cells that the layout fills from the
// windows (one column per 8 pixels, one row per 16, so one column per 4 horizontal dialog units and
// one row per 8 vertical ones; a cell shows what covers its centre pixel), and the places input must
// go to. Kept apart from ncurses so that it can be looked at without a terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_core.h"

namespace ce::detail {

enum CellAttr : unsigned {
  kPlain = 0,
  kBold = 1,
  kReverse = 2,
  kDim = 4,
};

// Glyphs that are not plain text; the terminal draws them with its line characters.
enum Glyph : wchar_t {
  kHLine = 0x2500,
  kVLine = 0x2502,
  kTopLeft = 0x250C,
  kTopRight = 0x2510,
  kBottomLeft = 0x2514,
  kBottomRight = 0x2518,
  kUpArrow = 0x25B2,
  kDownArrow = 0x25BC,
  kTrack = 0x2592,
  kThumb = 0x2588,
  kEllipsis = 0x2026,  // ends a text cut to its room
};

struct Cell {
  wchar_t ch = L' ';
  unsigned attr = kPlain;
};

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool Empty() const { return right <= left || bottom <= top; }
  CellRect Intersect(const CellRect& o) const;
};

// The file dialog as the terminal shows it.
struct FileView {
  std::uint64_t serial = 0;
  std::wstring folder = L"\\";
  std::vector<std::pair<std::wstring, bool>> entries;  // name, is a folder ("..", folders, files)
  int selected = 0;
  int top = 0;
  int rows = 14;  // entries the list shows at once (the drawing sets it)
  std::wstring name;
  bool proposed = true;  // the name was put there (proposed, or taken from the list): typing replaces it
  int focus = 0;  // 0 list, 1 name, 2 OK, 3 Cancel
  std::wstring message;
  // Reads the folder: ".." (below the root), folders, then the files the current filter shows.
  void Load(const FileRequest& request);
};

class Screen {
 public:
  Screen(int cols, int rows);
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  const Cell& At(int x, int y) const { return cells_[static_cast<std::size_t>(y * cols_ + x)]; }
  void Put(int x, int y, const std::wstring& text, unsigned attr, const CellRect& clip);
  void Fill(const CellRect& r, wchar_t ch, unsigned attr, const CellRect& clip);
  void Frame(const CellRect& r, unsigned attr, const CellRect& clip);
  std::vector<std::wstring> Lines() const;

  // Filled by the layout: where the active window's client area starts (cells; above the screen when
  // it scrolls), the cells it shows, and where its close box is; the parts of the file dialog.
  struct Origin {
    HWND hwnd = nullptr;
    int x = 0, y = 0;
    CellRect frame;
    CellRect client;
    std::optional<std::pair<int, int>> closeBox;
  };
  std::vector<Origin> windows;  // drawn top-level windows, bottom first
  struct FileParts {
    CellRect box, list, name, ok, cancel;
  };
  std::optional<FileParts> file;

 private:
  int cols_, rows_;
  std::vector<Cell> cells_;
};

// Draws the process's shown top-level windows (the active one on top) and, when one runs, the
// file dialog, into a screen of the given size.
Screen Layout(int cols, int rows, HWND focus, FileView* fileView);
// A window's text.
std::wstring TextOf(HWND hwnd);
// The file dialog of a session over what the screen shows (Layout does it for the running one).
void PaintFileDialog(Screen& screen, const ModalSession& session, FileView& view);
// The screen pixel under a cell of the active window; none outside it.
std::optional<POINT> CellToPixel(const Screen& screen, HWND root, int x, int y);

}  // namespace ce::detail
