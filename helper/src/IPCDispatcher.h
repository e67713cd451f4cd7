// The helper's registered messages: each is routed to the object that handles it, on the main
// thread, inside the message loop of the hidden window of class "ORVAVestrumHelper". The dispatcher
// handles "ORVAVestrumMsg" itself: WPARAM 1 ends the loop (answer 0), any other answers 1.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "IPCMessageHandler.h"
#include "MessageHandlerAdapter.h"
#include "OrvaUtils/Exception.h"
#include "wendix/MessageOnlyWindow.h"

class IPCDispatcherException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class IPCDispatcher : public IPCMessageHandler {
 public:
  IPCDispatcher();
  ~IPCDispatcher() override;
  IPCDispatcher(const IPCDispatcher&) = delete;
  IPCDispatcher& operator=(const IPCDispatcher&) = delete;

  // A second registration of a name replaces the earlier handler (both adapters stay alive).
  void RegisterHandler(const std::wstring& messageName, IPCMessageHandler* handler);
  // Blocks until the quit message has been handled.
  void Run();
  void Quit();
  ce::LRESULT HandleMessage(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) override;

  // The hidden window (tests).
  wendix::MessageOnlyWindow& Window() { return *window_; }

 private:
  std::unique_ptr<wendix::MessageOnlyWindow> window_;
  std::list<MessageHandlerAdapter> adapters_;  // addresses stay put while others are added
};
