// A hidden top-level window that receives messages for the handlers added to it, and the message
// loop of the thread that runs it. Failures are standard exceptions with a narrow text:
// "Failed to register message only window class", "Failed to create message only window",
// "Message loop already running".
#pragma once

#include <memory>
#include <string>

#include "ce/types.h"
#include "wendix/MessageHandler.h"

namespace wendix {

class MessageOnlyWindow {
 public:
  MessageOnlyWindow();
  // Ends a running loop (waiting for it from another thread) and destroys the window.
  ~MessageOnlyWindow();
  MessageOnlyWindow(const MessageOnlyWindow&) = delete;
  MessageOnlyWindow& operator=(const MessageOnlyWindow&) = delete;

  // Registers the class and creates the window once; later calls do nothing.
  void Create(const std::wstring& className);
  // From any thread; replaces an earlier handler of the message. The handler is not owned.
  void AddHandler(ce::UINT message, MESSAGEHANDLER* handler);
  // Runs the calling thread's messages until the window is closed; creates the window first (with a
  // generated class name) when Create was not called.
  void RunMessageLoop();
  // Closes the window; from another thread, waits for the loop to end.
  void Quit();

  // Null until the window exists.
  ce::HWND GetHandle() const;
  // Empty until a class is registered.
  std::wstring GetClassName() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendix
