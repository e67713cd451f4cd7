// Hands a message of the hidden window to an IPCMessageHandler.
#pragma once

#include "IPCMessageHandler.h"
#include "wendix/MessageHandler.h"

class MessageHandlerAdapter : public wendix::MESSAGEHANDLER {
 public:
  // The handler is not owned.
  explicit MessageHandlerAdapter(IPCMessageHandler* handler) : handler_(handler) {}
  ce::LRESULT Invoke(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) override {
    return handler_->HandleMessage(window, message, wParam, lParam);
  }

 private:
  IPCMessageHandler* handler_;
};
