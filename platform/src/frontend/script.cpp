// The script front end (PANEL_UI=script:FILE): a plain action script drives a whole run of a panel
// program, so that it can be automated from a shell. Nothing is drawn.
//
// One action per line; blank lines and lines starting with '#' are skipped. Arguments are separated
// by blanks; an argument with blanks goes in double quotes (taken as written, up to the next double
// quote). In the quoted texts of expect-box, wait-text and expect-text, \n stands for a line feed.
// IDs are control ids, found among the shown controls of the window the technician works in (the
// innermost modal dialog or box, else the active window; pages inside it included).
//
//   click ID                         press a button or check box
//   check ID on|off|mixed            click a check box until it shows that state
//   scroll ID POS                    move a scroll bar's thumb to POS
//   cancel                           the cancel command (Escape) to the active window
//   close                            the close box of the active window
//   touch X Y                        a touch at screen pixels
//   answer BUTTON [SECONDS]          the next message box is answered with OK, Cancel, Yes, No,
//                                    Abort, Retry or Ignore
//   expect-box "TEXT" [BUTTON] [SECONDS]
//                                    the next message box must contain TEXT; answered with BUTTON,
//                                    or its default button
//   choose PATH [SECONDS]            the next file dialog chooses PATH (relative: in the folder it
//                                    opens in; the default extension is added as the dialog does);
//                                    when the replace question it asks is answered No, the dialog
//                                    stays open for the next choose or choose-cancel
//   choose-cancel [SECONDS]          the next file dialog is cancelled
//   wait-text ID "TEXT" [SECONDS]    waits until control ID shows exactly TEXT
//   expect-text ID "TEXT"            control ID shows exactly TEXT now
//   expect-enabled ID yes|no         control ID is (not) enabled now
//   expect-shown ID yes|no           control ID is (not) shown now
//   expect-checked ID on|off|mixed   check box ID shows that state now
//   wait SECONDS                     lets the program run that long
//   quit                             posts the quit message
//   list-controls                    prints the shown controls of the window in use on stderr:
//                                    id, kind, text and state (on/off/mixed, disabled, focused,
//                                    the position of a scroll bar), one control a line
//
// Steps that wait (answer, expect-box, choose, choose-cancel, wait-text) give up after SECONDS of
// panel time (default 30). The program keeps running its messages and timers all the while.
//
// A step that does not match — a control that is not there, hidden or disabled, a box with other
// text, a box or file dialog the script does not expect at that point, a wait that runs out — stops
// the program at once with exit code 3 and one line on stderr naming the script line and the step.
// A script that cannot be read or parsed stops it with exit code 2 before anything runs. When the
// script has run to its end, the program gets the quit message; a program that then still waits for
// input, or one that ends before the last step, also stops with exit code 3. A program that the panel
// ends (a reboot, a shutdown: its polite SIGTERM) or that is stopped by SIGTERM or SIGHUP stops with
// exit code 4 and one line on stderr saying so and where the script was.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "host/fs.h"
#include "host/process.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "dialog/dialog_core.h"
#include "internal.h"
#include "process/process_internal.h"

namespace ce::detail {
namespace {

enum class Action {
  Click,
  Check,
  Scroll,
  Cancel,
  Close,
  Touch,
  Answer,
  ExpectBox,
  Choose,
  ChooseCancel,
  WaitText,
  ExpectText,
  ExpectEnabled,
  ExpectShown,
  ExpectChecked,
  Wait,
  Quit,
  ListControls
};

struct Step {
  int line = 0;
  std::string source;
  Action action = Action::Quit;
  int id = 0;
  int x = 0, y = 0;
  int button = 0;  // 0: the box's default button
  UINT state = 0;
  bool flag = false;
  std::wstring text;
  DWORD ms = 30000;
};

constexpr int kStepFailed = 3;
constexpr int kScriptBad = 2;
constexpr int kProgramEnded = 4;

std::string Trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits a line into arguments; false when a quote is not closed.
bool Tokens(const std::string& line, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      auto end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    auto end = line.find_first_of(" \t\r", i);
    out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? line.size() : end;
  }
  return true;
}

bool Int(const std::string& s, int& value) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end || v < -0x80000000L || v > 0x7FFFFFFFL) return false;
  value = static_cast<int>(v);
  return true;
}

bool Seconds(const std::string& s, DWORD& ms) {
  if (s.empty() || (s[0] < '0' || s[0] > '9')) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (*end || v < 0 || v > 86400.0 * 7) return false;
  ms = static_cast<DWORD>(v * 1000.0 + 0.5);
  return true;
}

bool State(const std::string& s, UINT& state) {
  if (s == "on") state = BST_CHECKED;
  else if (s == "off") state = BST_UNCHECKED;
  else if (s == "mixed") state = BST_INDETERMINATE;
  else return false;
  return true;
}

bool YesNo(const std::string& s, bool& value) {
  if (s == "yes") value = true;
  else if (s == "no") value = false;
  else return false;
  return true;
}

std::wstring Text(const std::string& s) {
  std::wstring w = FromUtf8(s);
  std::wstring out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == L'\\' && i + 1 < w.size() && w[i + 1] == L'n') {
      out += L'\n';
      ++i;
    } else {
      out += w[i];
    }
  }
  return out;
}

// Parses one line into a step; the error text otherwise.
std::string ParseStep(const std::vector<std::string>& t, Step& s) {
  const std::string& a = t[0];
  std::size_t n = t.size() - 1;
  auto need = [&](std::size_t min, std::size_t max) { return n >= min && n <= max; };
  const std::string usage = "wrong arguments for " + a;
  if (a == "click") {
    s.action = Action::Click;
    if (!need(1, 1) || !Int(t[1], s.id)) return usage + " (click ID)";
  } else if (a == "check") {
    s.action = Action::Check;
    if (!need(2, 2) || !Int(t[1], s.id) || !State(t[2], s.state)) return usage + " (check ID on|off|mixed)";
  } else if (a == "scroll") {
    s.action = Action::Scroll;
    if (!need(2, 2) || !Int(t[1], s.id) || !Int(t[2], s.x)) return usage + " (scroll ID POS)";
  } else if (a == "cancel" || a == "close" || a == "quit" || a == "list-controls") {
    s.action = a == "cancel"  ? Action::Cancel
               : a == "close" ? Action::Close
               : a == "quit"  ? Action::Quit
                              : Action::ListControls;
    if (n) return a + " takes no arguments";
  } else if (a == "touch") {
    s.action = Action::Touch;
    if (!need(2, 2) || !Int(t[1], s.x) || !Int(t[2], s.y)) return usage + " (touch X Y)";
  } else if (a == "answer") {
    s.action = Action::Answer;
    if (!need(1, 2) || !(s.button = ButtonIdOfLabel(FromUtf8(t[1]))) || (n == 2 && !Seconds(t[2], s.ms)))
      return usage + " (answer OK|Cancel|Yes|No|Abort|Retry|Ignore [SECONDS])";
  } else if (a == "expect-box") {
    s.action = Action::ExpectBox;
    if (!need(1, 3)) return usage + " (expect-box \"TEXT\" [BUTTON] [SECONDS])";
    s.text = Text(t[1]);
    std::size_t i = 2;
    if (i <= n && !Seconds(t[i], s.ms)) {
      if (!(s.button = ButtonIdOfLabel(FromUtf8(t[i])))) return "unknown button \"" + t[i] + "\"";
      ++i;
      if (i <= n && !Seconds(t[i], s.ms)) return "bad number of seconds \"" + t[i] + "\"";
    } else if (i < n) {
      return usage + " (expect-box \"TEXT\" [BUTTON] [SECONDS])";
    }
  } else if (a == "choose") {
    s.action = Action::Choose;
    if (!need(1, 2) || (n == 2 && !Seconds(t[2], s.ms))) return usage + " (choose PATH [SECONDS])";
    s.text = FromUtf8(t[1]);
  } else if (a == "choose-cancel") {
    s.action = Action::ChooseCancel;
    if (!need(0, 1) || (n == 1 && !Seconds(t[1], s.ms))) return usage + " (choose-cancel [SECONDS])";
  } else if (a == "wait-text") {
    s.action = Action::WaitText;
    if (!need(2, 3) || !Int(t[1], s.id) || (n == 3 && !Seconds(t[3], s.ms)))
      return usage + " (wait-text ID \"TEXT\" [SECONDS])";
    s.text = Text(t[2]);
  } else if (a == "expect-text") {
    s.action = Action::ExpectText;
    if (!need(2, 2) || !Int(t[1], s.id)) return usage + " (expect-text ID \"TEXT\")";
    s.text = Text(t[2]);
  } else if (a == "expect-enabled" || a == "expect-shown") {
    s.action = a == "expect-enabled" ? Action::ExpectEnabled : Action::ExpectShown;
    if (!need(2, 2) || !Int(t[1], s.id) || !YesNo(t[2], s.flag)) return usage + " (" + a + " ID yes|no)";
  } else if (a == "expect-checked") {
    s.action = Action::ExpectChecked;
    if (!need(2, 2) || !Int(t[1], s.id) || !State(t[2], s.state)) return usage + " (expect-checked ID on|off|mixed)";
  } else if (a == "wait") {
    s.action = Action::Wait;
    if (!need(1, 1) || !Seconds(t[1], s.ms)) return usage + " (wait SECONDS)";
  } else {
    return "unknown action \"" + a + "\"";
  }
  return "";
}

std::string Quote(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'\n') out += "\\n";
    else if (c != L'\r') out += Narrow(std::wstring(1, c));
  }
  return out + "\"";
}

std::wstring WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::wstring NoCr(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s)
    if (c != L'\r') out += c;
  return out;
}

DWORD ScriptStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// One line per shown control below root, in creation order (pages' controls in their place).
void DescribeControls(HWND root, std::string& out) {
  static const char* checks[] = {"off", "on", "mixed"};
  for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    DWORD style = ScriptStyleOf(c);
    std::string kind, state;
    switch (KindOf(c)) {
      case ControlKind::Dialog:
        DescribeControls(c, out);
        continue;
      case ControlKind::Button: {
        DWORD type = style & BS_TYPEMASK;
        UINT check = static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0));
        if (type == BS_GROUPBOX) {
          kind = "group box";
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
          kind = type == BS_3STATE || type == BS_AUTO3STATE ? "3-state check box" : "check box";
          state = checks[std::min<UINT>(check, 2)];
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
          kind = "radio button";
          state = checks[std::min<UINT>(check, 1)];
        } else {
          kind = type == BS_DEFPUSHBUTTON ? "default button" : "button";
        }
        break;
      }
      case ControlKind::Static:
        kind = (style & SS_TYPEMASK) == SS_ICON ? "icon" : "static";
        break;
      case ControlKind::Edit:
        kind = "text";
        break;
      case ControlKind::ScrollBar: {
        kind = "scroll bar";
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        if (GetScrollInfo(c, SB_CTL, &si))
          state = "position " + std::to_string(si.nPos) + " of " + std::to_string(si.nMin) + " to " +
                  std::to_string(si.nMax);
        break;
      }
      default:
        kind = "window";
        break;
    }
    if (!EnabledDeep(c)) state += state.empty() ? "disabled" : ", disabled";
    if (GetFocus() == c) state += state.empty() ? "focused" : ", focused";
    char id[16];
    std::snprintf(id, sizeof id, "%6d", GetDlgCtrlID(c));
    std::string line = std::string(id) + "  " + kind;
    line.resize(std::max<std::size_t>(line.size() + 1, 28), ' ');
    line += Quote(WindowText(c));
    if (!state.empty()) line += "  " + state;
    out += line + "\n";
    DescribeControls(c, out);
  }
}

class ScriptFrontEnd;
ScriptFrontEnd* gScript = nullptr;

// The panel's polite SIGTERM (and SIGTERM or SIGHUP from elsewhere) ends a scripted program with a
// line that says why, written on a thread of its own (host::WatchEndingSignals).
void OnEnding(int sig, int why);

class ScriptFrontEnd : public FrontEnd {
 public:
  ScriptFrontEnd(std::string file, std::vector<Step> steps) : file_(std::move(file)), steps_(std::move(steps)) {
    gScript = this;
    std::atexit([] {
      if (gScript) gScript->AtExit();
    });
    host::WatchEndingSignals(&OnEnding);
  }

  const char* Name() const override { return "script"; }

  void Idle(ModalSession& session) override {
    if (pos_ >= steps_.size()) {
      EndOfScript(session);
      return;
    }
    const Step& s = steps_[pos_];
    if (!started_) started_ = GetTickCount();
    bool boxStep = s.action == Action::Answer || s.action == Action::ExpectBox;
    bool fileStep = s.action == Action::Choose || s.action == Action::ChooseCancel;
    if (session.kind == ModalKind::MessageBox && !session.seen) {
      if (!boxStep) Fail(s, "a message box came instead: " + Quote(session.caption) + ": " + Quote(session.text));
      session.seen = true;
      Next();
      DoBox(s, session);
      return;
    }
    if (session.kind == ModalKind::FileDialog && !session.seen) {
      if (!fileStep) Fail(s, "a file dialog came instead: " + Quote(session.file.title));
      session.seen = true;
      Next();
      DoFile(s, session);
      return;
    }
    if (boxStep || fileStep) {
      if (Elapsed() > s.ms)
        Fail(s, std::string(boxStep ? "no message box" : "no file dialog") + " came within " + SecondsText(s.ms));
      return;
    }
    switch (s.action) {
      case Action::WaitText: {
        HWND control = FindControl(ActiveRoot(), s.id, true);
        std::wstring now = control ? WindowText(control) : L"";
        if (control && NoCr(now) == s.text) {
          Next();
        } else if (Elapsed() > s.ms) {
          Fail(s, control ? "control " + std::to_string(s.id) + " still shows " + Quote(now) + " after " + SecondsText(s.ms)
                          : NoControl(s.id));
        }
        return;
      }
      case Action::Wait:
        if (Elapsed() >= s.ms) Next();
        return;
      default:
        Next();
        Act(s);
        return;
    }
  }

  DWORD WaitLimit() override {
    if (pos_ >= steps_.size()) return 0;
    const Step& s = steps_[pos_];
    switch (s.action) {
      case Action::Answer:
      case Action::ExpectBox:
      case Action::Choose:
      case Action::ChooseCancel:
      case Action::WaitText:
      case Action::Wait: {
        DWORD elapsed = started_ ? Elapsed() : 0;
        DWORD left = s.ms > elapsed ? s.ms - elapsed : 0;
        return s.action == Action::Wait ? left + 1 : std::min<DWORD>(left + 1, 100);
      }
      default:
        return 0;
    }
  }

  void AtExit() {
    if (pos_ < steps_.size()) Fail(steps_[pos_], "the program ended before this step");
  }

 private:
  friend void OnEnding(int sig, int why);
  void Ended(int sig, int why) {
    const char* noted = EndingText(why);
    std::string what = noted ? noted : "stopped by signal " + std::to_string(sig);
    std::size_t at = pos_;
    if (at < steps_.size())
      std::fprintf(stderr, "script %s:%d: %s: %s\n", file_.c_str(), steps_[at].line, steps_[at].source.c_str(), what.c_str());
    else
      std::fprintf(stderr, "script %s: %s after the last step\n", file_.c_str(), what.c_str());
    std::fflush(stderr);
    host::ExitNow(kProgramEnded);
  }

  DWORD Elapsed() const { return started_ ? GetTickCount() - *started_ : 0; }
  void Next() {
    ++pos_;
    started_.reset();
  }

  static std::string SecondsText(DWORD ms) {
    std::ostringstream s;
    s << ms / 1000.0 << " s";
    return s.str();
  }

  std::string NoControl(int id) {
    HWND root = ActiveRoot();
    return "no control " + std::to_string(id) + " in " + (root ? Quote(WindowText(root)) : std::string("any window"));
  }

  [[noreturn]] void Fail(const Step& s, const std::string& why) {
    gScript = nullptr;
    std::fprintf(stderr, "script %s:%d: %s: %s\n", file_.c_str(), s.line, s.source.c_str(), why.c_str());
    std::fflush(stderr);
    host::ExitNow(kStepFailed);
  }

  void EndOfScript(ModalSession& session) {
    if (!quitPosted_) {
      quitPosted_ = true;
      PostQuitMessage(0);
      return;
    }
    gScript = nullptr;
    std::string where = session.kind == ModalKind::FileDialog ? Quote(session.file.title)
                                                              : Quote(session.kind == ModalKind::MessageBox ? session.text
                                                                                                           : WindowText(session.hwnd));
    std::fprintf(stderr, "script %s: the script has ended but the program still waits for input in %s\n", file_.c_str(),
                 where.c_str());
    std::fflush(stderr);
    host::ExitNow(kStepFailed);
  }

  HWND Control(const Step& s) {
    HWND root = ActiveRoot();
    HWND control = FindControl(root, s.id, true);
    if (!control) Fail(s, NoControl(s.id));
    return control;
  }

  void Act(const Step& s) {
    std::string why;
    switch (s.action) {
      case Action::Click:
        if (!ClickControl(Control(s), why)) Fail(s, why);
        break;
      case Action::Check:
        if (!SetCheckState(Control(s), s.state, why)) Fail(s, why);
        break;
      case Action::Scroll:
        if (!ScrollTo(Control(s), s.x, why)) Fail(s, why);
        break;
      case Action::Cancel:
      case Action::Close: {
        if (ModalSession* m = InnermostModal(); m && m->kind == ModalKind::FileDialog) {
          CancelSession(*m);
          break;
        }
        HWND root = ActiveRoot();
        if (!root) Fail(s, "no active window");
        if (s.action == Action::Close) SendMessageW(root, WM_CLOSE, 0, 0);
        else SendMessageW(root, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(root, IDCANCEL)));
        break;
      }
      case Action::Touch:
        CurrentFrontEnd().Touch(s.x, s.y);
        break;
      case Action::ExpectText: {
        std::wstring now = WindowText(Control(s));
        if (NoCr(now) != s.text) Fail(s, "control " + std::to_string(s.id) + " shows " + Quote(now));
        break;
      }
      case Action::ExpectEnabled: {
        bool enabled = EnabledDeep(Control(s));
        if (enabled != s.flag) Fail(s, "control " + std::to_string(s.id) + (enabled ? " is enabled" : " is disabled"));
        break;
      }
      case Action::ExpectShown: {
        bool shown = ShownDeep(Control(s));
        if (shown != s.flag) Fail(s, "control " + std::to_string(s.id) + (shown ? " is shown" : " is hidden"));
        break;
      }
      case Action::ExpectChecked: {
        auto state = static_cast<UINT>(SendMessageW(Control(s), BM_GETCHECK, 0, 0));
        if (state != s.state) {
          static const char* names[] = {"off", "on", "mixed"};
          Fail(s, "check box " + std::to_string(s.id) + " is " + names[std::min<UINT>(state, 2)]);
        }
        break;
      }
      case Action::Quit:
        PostQuitMessage(0);
        break;
      case Action::ListControls: {
        HWND root = ActiveRoot();
        if (!root) Fail(s, "no active window");
        std::string list = "script " + file_ + ":" + std::to_string(s.line) + ": controls of " + Quote(WindowText(root)) + "\n";
        DescribeControls(root, list);
        std::fputs(list.c_str(), stderr);
        std::fflush(stderr);
        break;
      }
      default:
        break;
    }
  }

  void DoBox(const Step& s, ModalSession& box) {
    if (s.action == Action::ExpectBox && box.text.find(s.text) == std::wstring::npos)
      Fail(s, "the message box shows " + Quote(box.text));
    int button = s.button;
    if (!button) {
      auto extra = ExtraOf(box.hwnd);
      button = extra ? extra->defId : box.buttons.front();
    }
    if (!AnswerBox(box, button)) {
      std::string has;
      for (int b : box.buttons) has += (has.empty() ? "" : ", ") + Narrow(ButtonLabel(b));
      Fail(s, "the message box " + Quote(box.text) + " has no button " + Narrow(ButtonLabel(button)) + " (it has " + has + ")");
    }
  }

  void DoFile(const Step& s, ModalSession& session) {
    if (s.action == Action::ChooseCancel) {
      CancelSession(session);
      return;
    }
    std::wstring why;
    bool declined = false;
    // No to the replace question (a step of this script) leaves the dialog open for the next step.
    if (ChooseFile(session, s.text, why, session.file.folder, &declined)) return;
    if (!declined) Fail(s, "the file dialog " + Quote(session.file.title) + " refuses it: " + Narrow(why));
    session.seen = false;
  }

  std::string file_;
  std::vector<Step> steps_;
  std::atomic<std::size_t> pos_ = 0;
  std::optional<DWORD> started_;
  bool quitPosted_ = false;
};

void OnEnding(int sig, int why) {
  if (gScript) gScript->Ended(sig, why);
}

[[noreturn]] void BadScript(const std::string& message) {
  std::fprintf(stderr, "script %s\n", message.c_str());
  std::fflush(stderr);
  host::ExitNow(kScriptBad);
}

}  // namespace

std::shared_ptr<FrontEnd> MakeScriptFrontEnd(const std::string& path) {
  auto content = host::ReadFile(path);
  if (!content) BadScript(path + ": cannot be read");
  std::vector<Step> steps;
  std::istringstream in(*content);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string source = Trimmed(line);
    if (source.empty() || source[0] == '#') continue;
    std::vector<std::string> tokens;
    if (!Tokens(source, tokens)) BadScript(path + ":" + std::to_string(number) + ": " + source + ": a quote is not closed");
    Step step;
    step.line = number;
    step.source = source;
    std::string error = ParseStep(tokens, step);
    if (!error.empty()) BadScript(path + ":" + std::to_string(number) + ": " + source + ": " + error);
    steps.push_back(std::move(step));
  }
  return std::make_shared<ScriptFrontEnd>(path, std::move(steps));
}

}  // namespace ce::detail
