/*
 * Implements IEvent over one platform event handle kept in event_; the destructor is default, so
 * the handle lives exactly as long as that member, and copying is deleted.
 */
#pragma once

#include "OrvaUtils/Concurrency/ISystem.h"
#include "ce/handle.h"

namespace OrvaUtils::Concurrency {

// Manual reset, unnamed, not signalled at creation.
class WindowsEvent : public IEvent {
 public:
  WindowsEvent();
  ~WindowsEvent() override = default;
  WindowsEvent(const WindowsEvent&) = delete;
  WindowsEvent& operator=(const WindowsEvent&) = delete;

  ce::DWORD Wait(ce::DWORD milliseconds) override;
  ce::DWORD Wait() override;
  bool Set() override;
  bool Reset() override;

 private:
  ce::UniqueHandle event_;
};

}  // namespace OrvaUtils::Concurrency
