/*
 * Routes registered window messages to handler objects through a hidden message-only window. Each
 * registration stores an adapter in adapters_ and gives the window its address; Run adds the
 * dispatcher's own message, creates the window and blocks in its loop. Standard exceptions from
 * the window library are rethrown as IPCDispatcherException.
 */
#include "IPCDispatcher.h"

#include <stdexcept>

#include "HelperLog.h"
#include "HelperMessages.h"
#include "ce/window.h"

namespace {

// The window library's narrow text, widened character by character.
IPCDispatcherException Converted(const std::exception& e) {
  const std::string text = e.what();
  return IPCDispatcherException(std::wstring(text.begin(), text.end()));
}

}  // namespace

IPCDispatcher::IPCDispatcher() : window_(std::make_unique<wendix::MessageOnlyWindow>()) {}

IPCDispatcher::~IPCDispatcher() {
  // The window goes first: no message may reach an adapter that is gone.
  window_.reset();
  adapters_.clear();
}

void IPCDispatcher::RegisterHandler(const std::wstring& messageName, IPCMessageHandler* handler) {
  try {
    // The same name yields the same message number in every process, so senders elsewhere reach
    // this handler.
    const ce::UINT message = ce::RegisterWindowMessageW(messageName.c_str());
    adapters_.emplace_back(handler);
    // The window keeps this address, which stays valid because the list never moves its elements.
    window_->AddHandler(message, &adapters_.back());
  } catch (const std::exception& e) {
    throw Converted(e);
  }
}

void IPCDispatcher::Run() {
  RegisterHandler(GetHelperMessageName(), this);
  try {
    window_->Create(GetHelperWindowClass());
    window_->RunMessageLoop();
  } catch (const std::exception& e) {
    throw Converted(e);
  }
}

void IPCDispatcher::Quit() {
  try {
    window_->Quit();
  } catch (const std::exception& e) {
    throw Converted(e);
  }
}

ce::LRESULT IPCDispatcher::HandleMessage(ce::HWND, ce::UINT, ce::WPARAM wParam, ce::LPARAM) {
  LogText(kLogInfo, L"IPCDispatcher;message received " + std::to_wstring(wParam));
  ce::LRESULT answer = 1;
  if (wParam == kHelperQuitCode) {
    Quit();
    // Only the quit code is acknowledged with 0.
    answer = 0;
  }
  LogText(kLogInfo, L"IPCDispatcher;message handled " + std::to_wstring(wParam) + L" result: " + std::to_wstring(answer));
  return answer;
}
