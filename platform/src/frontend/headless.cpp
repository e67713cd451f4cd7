// The headless front end: nothing is drawn. Without a driver a message box or file dialog that
// opens is reported on stderr and closed with its cancel command; with HeadlessDriver the test
// answers them and runs its steps inside the modal loops.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "panel/clock.h"
#include "panel/frontend.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "dialog/dialog_core.h"
#include "frontend/keys.h"
#include "frontend/screen.h"
#include "host/clock.h"
#include "host/ipc.h"
#include "window/window_core.h"

namespace ce {
namespace detail {

// Front end that draws nothing and is driven from the modal loops through Idle, WaitLimit, InputFd
// and Input. Made undriven by MakeHeadlessFrontEnd, its queues stay empty, so each message box or
// file dialog fails and closes. Made driven by HeadlessDriver, the test fills answers_, files_ and
// steps_ under mutex_, and reads back boxes_, fileDialogs_ and failures_.
class HeadlessFrontEnd : public FrontEnd {
 public:
  // Only a driven front end gets the stall clock. Without a timer, Arm does nothing, InputFd gives
  // -1 and Input returns at once, so an undriven one never cancels a stalled dialog.
  explicit HeadlessFrontEnd(bool driven) : driven_(driven) {
    if (driven_) timer_ = std::make_unique<host::Timer>();
  }
  ~HeadlessFrontEnd() override { Shutdown(); }
  // Drops the stall clock and marks the front end retired, so a modal loop still calling Idle on
  // it does nothing more. Both destructors call it; a second call only resets an empty pointer
  // again.
  void Shutdown() {
    std::lock_guard lock(mutex_);
    timer_.reset();
    retired_ = true;
  }

  const char* Name() const override { return "headless"; }

  // The handler is copied out under the lock and called outside it, so a handler may call back
  // into the driver (Failures locks the same non-recursive mutex) without deadlocking.
  void Fail(const std::string& what) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      failures_.push_back(what);
      handler = handler_;
    }
    if (handler) handler(what);
    else std::fprintf(stderr, "headless: %s\n", what.c_str());
  }

  // Called by a modal loop each time it is idle. A message box or file dialog is handled the first
  // time it is seen, and seen marks it. Otherwise the front step is tried. Each action re-arms the
  // stall clock, so the clock runs out only after stallMs_ with nothing done.
  void Idle(ModalSession& session) override {
    if (retired_) return;
    // Input clears armed_ when the clock fires, so the next Idle starts it again.
    if (!armed_) Arm();
    if (session.kind == ModalKind::MessageBox && !session.seen) {
      session.seen = true;
      Arm();
      HandleBox(session);
      return;
    }
    if (session.kind == ModalKind::FileDialog && !session.seen) {
      session.seen = true;
      Arm();
      HandleFile(session);
      return;
    }
    std::function<void()> act;
    {
      std::lock_guard lock(mutex_);
      if (steps_.empty()) return;
      auto& step = steps_.front();
      // A condition step holds back every later step until it comes true; WaitLimit makes the loop
      // poll it every 10 ms meanwhile.
      if (step.condition) {
        if (!step.condition()) return;
        steps_.pop_front();
        Arm();
        return;
      }
      act = std::move(step.act);
      steps_.pop_front();  // before it runs: a step may open a nested loop that runs the next ones
    }
    Arm();
    act();
  }

  // Tells the modal loop how long it may wait for messages: forever with no steps, 10 ms while a
  // condition is polled, and 0 when an act step is ready to run.
  DWORD WaitLimit() override {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return INFINITE;
    return steps_.front().condition ? 10 : 0;
  }

  int InputFd() override { return timer_ && timer_->ok() ? timer_->fd() : -1; }

  // Nothing happens unless the timer reports an expiry; then the innermost modal session fails
  // with its name and is cancelled.
  void Input() override {
    if (!timer_ || !timer_->ok() || !timer_->TakeExpiry()) return;
    armed_ = false;
    ModalSession* session = InnermostModal();
    if (!session) return;
    std::string what = session->kind == ModalKind::FileDialog ? "a file dialog" : "the dialog \"" + Caption(session->hwnd) + "\"";
    Fail(what + " waited for input that never came; it is cancelled");
    CancelSession(*session);
  }

  // ---- Driver state
  struct Answer {
    // The button to press, or kCancelCommand to cancel the box; expected is text the box must
    // contain, empty to accept any.
    int button;
    std::wstring expected;
  };
  struct FileAnswer {
    bool cancel;
    std::wstring path;
  };
  // Holds either act, run once, or condition, waited on until true. Then sets only act and
  // WaitUntil only condition, and Idle tells them apart by condition.
  struct Step {
    std::function<void()> act;
    std::function<bool()> condition;
  };

  // Guards the queues, records, handler_, failures_ and stallMs_, which the test reaches through
  // the driver while modal loops reach them through Idle.
  mutable std::mutex mutex_;
  bool driven_;
  bool retired_ = false;
  std::unique_ptr<host::Timer> timer_;  // the stall clock
  bool armed_ = false;
  // Real milliseconds without driver action before Input cancels; a new value set by SetStallLimit
  // takes effect at the next Arm.
  DWORD stallMs_ = 10000;
  std::function<void(const std::string&)> handler_;
  std::vector<std::string> failures_;
  std::deque<Answer> answers_;
  std::deque<FileAnswer> files_;
  std::deque<Step> steps_;
  std::vector<HeadlessDriver::Box> boxes_;
  std::vector<HeadlessDriver::FileDialog> fileDialogs_;

 private:
  // At most 255 characters of the title are read; the buffer keeps one for the terminator.
  static std::string Caption(HWND hwnd) {
    wchar_t text[256] = {0};
    GetWindowTextW(hwnd, text, 256);
    return Narrow(text);
  }

  // The stall clock restarts whenever the driver acts.
  void Arm() {
    if (!timer_ || !timer_->ok()) return;
    armed_ = true;
    timer_->Arm(stallMs_);
  }

  // With no answer queued but steps waiting, the box stays open and is recorded with button 0, so
  // steps run by later Idle calls inside its loop can answer it. A missing answer, missing
  // expected text or a button the box lacks is a failure. The box then gets BoxCancelAnswer's
  // button, or is cancelled when that is 0.
  void HandleBox(ModalSession& box) {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      } else if (!steps_.empty()) {
        // No answer, but steps: they run with the box open (and one of them answers it).
        boxes_.push_back({box.text, box.caption, box.type, 0});
        return;
      }
    }
    std::string shown = "\"" + Narrow(box.caption) + "\": \"" + Narrow(box.text) + "\"";
    int given = BoxCancelAnswer(box.type);
    if (!answer) {
      Fail("unexpected message box " + shown);
    } else if (!answer->expected.empty() && box.text.find(answer->expected) == std::wstring::npos) {
      Fail("message box " + shown + " does not show \"" + Narrow(answer->expected) + "\"");
    } else if (answer->button == HeadlessDriver::kCancelCommand) {
      given = 0;
    } else if (std::find(box.buttons.begin(), box.buttons.end(), answer->button) == box.buttons.end()) {
      Fail("message box " + shown + " has no button " + Narrow(ButtonLabel(answer->button)));
    } else {
      given = answer->button;
    }
    // A given of 0 cancels the session, and the record takes BoxCancelAnswer for the box's type.
    if (given) {
      AnswerBox(box, given);
    } else {
      CancelSession(box);
      given = BoxCancelAnswer(box.type);
    }
    std::lock_guard lock(mutex_);
    boxes_.push_back({box.text, box.caption, box.type, given});
  }

  // No queued answer is a failure and a cancel, and a queued cancel simply cancels. A path goes
  // through ChooseFile within the dialog's folder, and a refusal fails with ChooseFile's reason
  // and cancels. The record keeps chosen empty unless a file was taken.
  void HandleFile(ModalSession& session) {
    std::optional<FileAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      if (!files_.empty()) {
        answer = files_.front();
        files_.pop_front();
      }
    }
    const auto& r = session.file;
    HeadlessDriver::FileDialog record{r.save, r.title, r.initialName, r.defExt, r.flags, L""};
    if (!answer) {
      Fail("unexpected file dialog \"" + Narrow(r.title) + "\"");
      CancelSession(session);
    } else if (answer->cancel) {
      CancelSession(session);
    } else {
      std::wstring why;
      if (ChooseFile(session, answer->path, why, r.folder)) {
        record.chosen = session.chosen;
      } else {
        Fail("file dialog \"" + Narrow(r.title) + "\" refused " + Narrow(answer->path) + ": " + Narrow(why));
        CancelSession(session);
      }
    }
    std::lock_guard lock(mutex_);
    fileDialogs_.push_back(record);
  }
};

std::shared_ptr<FrontEnd> MakeHeadlessFrontEnd() { return std::make_shared<HeadlessFrontEnd>(false); }

}  // namespace detail

using namespace detail;

// Installing the driven front end replaces the process's current one; CurrentFrontEnd returns it
// until the destructor installs null.
HeadlessDriver::HeadlessDriver() : impl_(std::make_shared<HeadlessFrontEnd>(true)) {
  EnsureDialogClasses();
  InstallTouchSink();
  InstallFrontEnd(impl_);
}

// Leftovers are failed before failures_ is read, so they count toward the abort below. Installing
// null lets the next CurrentFrontEnd choose a front end afresh.
HeadlessDriver::~HeadlessDriver() {
  // Answers and steps left over mean that something the test waited for never came.
  if (std::size_t left = Pending())
    impl_->Fail(std::to_string(left) + " answer(s) or step(s) were never used");
  impl_->Shutdown();
  InstallFrontEnd(nullptr);
  bool handled;
  std::vector<std::string> failures;
  {
    std::lock_guard lock(impl_->mutex_);
    handled = static_cast<bool>(impl_->handler_);
    failures = impl_->failures_;
  }
  // Without a failure handler nobody looked at the failures: the test must not pass unnoticed.
  if (!handled && !failures.empty()) {
    for (const auto& f : failures) std::fprintf(stderr, "headless driver: %s\n", f.c_str());
    std::abort();
  }
}

void HeadlessDriver::OnFailure(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex_);
  impl_->handler_ = std::move(handler);
}

std::vector<std::string> HeadlessDriver::Failures() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->failures_;
}

// Controls are sought only below the window in use (ActiveRoot).
HWND HeadlessDriver::Find(int id) const { return FindControl(ActiveRoot(), id); }

bool HeadlessDriver::Click(int id) {
  HWND control = Find(id);
  if (!control) {
    impl_->Fail("click " + std::to_string(id) + ": no shown control with that id");
    return false;
  }
  return Click(control);
}

bool HeadlessDriver::Click(HWND control) {
  std::string why;
  if (ClickControl(control, why)) return true;
  impl_->Fail("click: " + why);
  return false;
}

// Like the other actions, a failure is reported through Fail and returns false, so a test can both
// check the result and see the reason.
bool HeadlessDriver::SetCheck(int id, UINT state) {
  std::string why;
  HWND control = Find(id);
  if (!control) why = "no shown control with that id";
  else if (SetCheckState(control, state, why)) return true;
  impl_->Fail("check " + std::to_string(id) + ": " + why);
  return false;
}

bool HeadlessDriver::ScrollTo(int id, int pos) {
  std::string why;
  HWND control = Find(id);
  if (!control) why = "no shown control with that id";
  else if (detail::ScrollTo(control, pos, why)) return true;
  impl_->Fail("scroll " + std::to_string(id) + ": " + why);
  return false;
}

// An open modal session is cancelled first. Only without one does the active window get IDCANCEL
// as a click, and no quit question is asked there.
void HeadlessDriver::Cancel() {
  if (ModalSession* s = InnermostModal()) {
    CancelSession(*s);
    return;
  }
  HWND root = ActiveRoot();
  if (!root) {
    impl_->Fail("cancel: no active window");
    return;
  }
  SendMessageW(root, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(root, IDCANCEL)));
}

// File dialogs take no keys from the driver. Other keys go through DialogKey, the same path the
// terminal front end uses.
void HeadlessDriver::Key(TerminalKey key) {
  if (ModalSession* s = InnermostModal(); s && s->kind == ModalKind::FileDialog) {
    impl_->Fail("key: a file dialog is answered from the queues");
    return;
  }
  if (!ActiveRoot()) {
    impl_->Fail("key: no active window");
    return;
  }
  DialogKey(key);
}

// The focus is settled first, so the result is the control the keys would act on.
HWND HeadlessDriver::Focused() {
  SettleFocus();
  return GetFocus();
}

void HeadlessDriver::Touch(int x, int y) { CurrentFrontEnd().Touch(x, y); }

// Lays out a cols by rows screen to see what the cell shows. The three cells of the active
// window's close box go to CloseBox; with the box at (40,5), columns 40 to 42 of row 5 hit it.
// Anything else in the client area becomes a touch at the cell's centre pixel.
bool HeadlessDriver::TouchCell(int column, int row, int cols, int rows) {
  Screen screen = Layout(cols, rows, GetFocus(), nullptr);
  HWND root = ActiveRoot();
  // The close box, as the terminal takes a click on it.
  for (const auto& o : screen.windows)
    if (o.hwnd == root && o.closeBox && row == o.closeBox->second && column >= o.closeBox->first &&
        column < o.closeBox->first + 3) {
      CloseBox(root);
      return true;
    }
  auto point = CellToPixel(screen, root, column, row);
  if (!point) {
    impl_->Fail("touch cell " + std::to_string(column) + "," + std::to_string(row) + ": nothing of the window in use there");
    return false;
  }
  Touch(point->x, point->y);
  return true;
}
void HeadlessDriver::Press(int x, int y) { MouseDown(x, y); }
void HeadlessDriver::Drag(int x, int y) { MouseMove(x, y); }
void HeadlessDriver::Release(int x, int y) { MouseUp(x, y); }

// An absent control gives an empty string, as an empty one does.
std::wstring HeadlessDriver::Text(int id) const {
  HWND control = FindControl(ActiveRoot(), id, true);
  if (!control) return L"";
  int n = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(control, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// An absent control reads 0, as an unchecked one does.
UINT HeadlessDriver::Check(int id) const {
  HWND control = FindControl(ActiveRoot(), id, true);
  return control ? static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

void HeadlessDriver::AnswerNextBox(int button, const std::wstring& expectedText) {
  std::lock_guard lock(impl_->mutex_);
  impl_->answers_.push_back({button, expectedText});
}

void HeadlessDriver::ChooseNextFile(const std::wstring& path) {
  std::lock_guard lock(impl_->mutex_);
  impl_->files_.push_back({false, path});
}

void HeadlessDriver::CancelNextFile() {
  std::lock_guard lock(impl_->mutex_);
  impl_->files_.push_back({true, L""});
}

// Steps run in the order queued, inside whichever modal loop is idle when their turn comes.
void HeadlessDriver::Then(std::function<void()> step) {
  std::lock_guard lock(impl_->mutex_);
  impl_->steps_.push_back({std::move(step), nullptr});
}

void HeadlessDriver::WaitUntil(std::function<bool()> condition) {
  std::lock_guard lock(impl_->mutex_);
  impl_->steps_.push_back({nullptr, std::move(condition)});
}

std::size_t HeadlessDriver::Pending() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->answers_.size() + impl_->files_.size() + impl_->steps_.size();
}

// Dispatches what is queued without waiting. WM_QUIT is posted again and ends the pump, so it
// stays for the program's own loop. A thread message of the PanelTouch kind goes to the front
// end's Touch, with x in wParam and y in lParam.
void HeadlessDriver::PumpUntilIdle() {
  UINT touch = RegisterWindowMessageW(L"PanelTouch");
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!msg.hwnd && msg.message == touch) {
      CurrentFrontEnd().Touch(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
      continue;
    }
    DispatchMessageW(&msg);
  }
}

// realMs is real time. The condition is checked after each pump, so one already true returns
// without waiting, and each round waits up to 10 ms for the queue.
bool HeadlessDriver::PumpUntil(const std::function<bool()>& done, DWORD realMs) {
  const std::uint64_t end = host::MonotonicMs() + realMs;
  auto queue = CurrentQueue();
  for (;;) {
    PumpUntilIdle();
    if (done()) return true;
    if (host::MonotonicMs() > end) {
      impl_->Fail("the condition did not come true within " + std::to_string(realMs) + " ms");
      return false;
    }
    WaitForQueue(*queue, 10);
  }
}

// With a real clock it sleeps and pumps once. With a virtual clock it steps to each timer due up
// to the target, pumping between, so each timer fires at its own time. From 0 with timers at 30
// and 70 and ms 100, it pumps, goes to 30, pumps, goes to 70, pumps, then goes to 100 and pumps.
void HeadlessDriver::Advance(DWORD ms) {
  auto& clock = CurrentClock();
  if (!clock.IsVirtual()) {
    Sleep(ms);
    PumpUntilIdle();
    return;
  }
  auto& virtualClock = static_cast<VirtualClock&>(clock);
  std::uint64_t target = clock.MonotonicMs() + ms;
  auto queue = CurrentQueue();
  for (int guard = 0; guard < 1000000; ++guard) {
    PumpUntilIdle();
    auto next = queue->NextTimerDue();
    if (!next || *next > target) break;
    // The max keeps an overdue timer from moving the clock back. After a million rounds the clock
    // goes straight to the target.
    virtualClock.AdvanceTo(std::max<std::uint64_t>(*next, clock.MonotonicMs()));
  }
  virtualClock.AdvanceTo(target);
  PumpUntilIdle();
}

void HeadlessDriver::SetStallLimit(DWORD realMs) {
  std::lock_guard lock(impl_->mutex_);
  impl_->stallMs_ = realMs;
}

std::vector<HeadlessDriver::Box> HeadlessDriver::Boxes() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->boxes_;
}

std::vector<HeadlessDriver::FileDialog> HeadlessDriver::FileDialogs() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->fileDialogs_;
}

}  // namespace ce
