/*
 * Routes each window's one-second WM_TIMER to its WindowTimer through a map from owner window to
 * object, so one static procedure serves every timer. Start resets the count and arms the timer,
 * SharedTimerProc counts and calls back, and Stop disarms it. AnimatedText passes itself as the
 * context and rewrites its window's text on each tick.
 */
#include "WindowTimer.h"

#include <map>

namespace {
constexpr ce::UINT_PTR kWindowTimerId = 1;

// Main thread only, like the windows it serves.
std::map<ce::HWND, WindowTimer*>& Timers() {
  static std::map<ce::HWND, WindowTimer*> timers;
  return timers;
}
}  // namespace

WindowTimer::WindowTimer(ce::HWND owner) : owner_(owner) { Timers()[owner] = this; }

WindowTimer::~WindowTimer() {
  Stop();
  auto it = Timers().find(owner_);
  // Erased only while the entry is still this one, because a later timer on the same window has
  // replaced it in the map.
  if (it != Timers().end() && it->second == this) Timers().erase(it);
}

void WindowTimer::Start(Callback callback, void* context) {
  running_ = true;
  ticks_ = 0;
  callback_ = callback;
  context_ = context;
  ce::SetTimer(owner_, kWindowTimerId, 1000, &WindowTimer::SharedTimerProc);
}

void WindowTimer::Stop() {
  if (!running_) return;
  running_ = false;
  // The owner window may already be gone, and then there is no timer left to kill.
  if (ce::IsWindow(owner_)) ce::KillTimer(owner_, kWindowTimerId);
}

void WindowTimer::SharedTimerProc(ce::HWND window, ce::UINT, ce::UINT_PTR id, ce::DWORD) {
  if (id != kWindowTimerId) return;
  auto it = Timers().find(window);
  // Ticks that arrive after Stop, or for a window with no timer registered, are dropped.
  if (it == Timers().end() || !it->second->running_) return;
  WindowTimer& timer = *it->second;
  ++timer.ticks_;
  if (timer.callback_) timer.callback_(timer.ticks_, timer.context_);
}

AnimatedText::AnimatedText(ce::HWND target, unsigned maxDots)
    : target_(target), timer_(target), maxDots_(maxDots == 0 ? 1 : maxDots) {}

void AnimatedText::Start() { timer_.Start(&AnimatedText::OnTick, this); }

void AnimatedText::Stop() { timer_.Stop(); }

void AnimatedText::OnTick(unsigned ticks, void* context) {
  auto* self = static_cast<AnimatedText*>(context);
  // With maxDots 3, ticks 1, 2, 3 and 4 give 1, 2, 0 and 1 full stops after the base text.
  std::wstring text = self->base_ + std::wstring(ticks % self->maxDots_, L'.');
  ce::SetWindowTextW(self->target_, text.c_str());
}
