// A one-second window timer that counts its ticks, and the animated text built on it: base text
// followed by 0 to max-1 full stops, one more each second.
#pragma once

#include <string>

#include "ce/ce.h"

class WindowTimer {
 public:
  using Callback = void (*)(unsigned ticks, void* context);

  // Registered under its owner window until destroyed.
  explicit WindowTimer(ce::HWND owner);
  ~WindowTimer();
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  void Start(Callback callback, void* context);
  void Stop();
  bool IsRunning() const { return running_; }
  unsigned Ticks() const { return ticks_; }

 private:
  static void SharedTimerProc(ce::HWND window, ce::UINT message, ce::UINT_PTR id, ce::DWORD time);
  ce::HWND owner_;
  bool running_ = false;
  unsigned ticks_ = 0;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

class AnimatedText {
 public:
  AnimatedText(ce::HWND target, unsigned maxDots);
  AnimatedText(const AnimatedText&) = delete;
  AnimatedText& operator=(const AnimatedText&) = delete;

  void SetBaseText(const std::wstring& text) { base_ = text; }
  // The text stays as it is until the first tick.
  void Start();
  void Stop();
  bool IsRunning() const { return timer_.IsRunning(); }

 private:
  static void OnTick(unsigned ticks, void* context);
  ce::HWND target_;
  WindowTimer timer_;
  unsigned maxDots_;
  std::wstring base_;
};
