/*
 * Wraps a manual-reset event created unsignaled, so once Set it stays signaled for every waiter
 * until Reset. Wait returns the platform's wait result; Set and Reset turn EventModify's result
 * into a bool.
 */
#include "OrvaUtils/Concurrency/WindowsEvent.h"

#include "ce/sync.h"

namespace OrvaUtils::Concurrency {

WindowsEvent::WindowsEvent() : event_(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr)) {}

ce::DWORD WindowsEvent::Wait(ce::DWORD milliseconds) { return ce::WaitForSingleObject(event_.get(), milliseconds); }

ce::DWORD WindowsEvent::Wait() { return ce::WaitForSingleObject(event_.get(), ce::INFINITE); }

bool WindowsEvent::Set() { return ce::EventModify(event_.get(), ce::EVENT_SET) != ce::FALSE; }

bool WindowsEvent::Reset() { return ce::EventModify(event_.get(), ce::EVENT_RESET) != ce::FALSE; }

}  // namespace OrvaUtils::Concurrency
