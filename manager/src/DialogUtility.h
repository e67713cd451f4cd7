// Error boxes with their log line, and the texts that worker threads make of exceptions.
#pragma once

#include <string>

#include "OrvaUtils/Exception.h"
#include "repository/Component.h"
#include "ce/ce.h"

// ERROR line "Error reported to user [title]: text".
void LogErrorShownToUser(const std::wstring& text, const std::wstring& title);
// Exception occurred: "<type>"\nError message: "<message>"
std::wstring FormatExceptionMessage(const OrvaUtils::Exception& exception);
// ERROR line "Exception occurred [context]: " + FormatExceptionMessage.
void LogException(const OrvaUtils::Exception& exception, const std::wstring& context);
// What a worker thread hands its dialog: "Exception occurred: " + message.
std::wstring ThreadExceptionText(const OrvaUtils::Exception& exception);
// The run-time type name of an exception object, readable.
std::wstring ExceptionTypeName(const OrvaUtils::Exception& exception);
// The wide text of a standard exception's message.
std::wstring WhatText(const std::exception& exception);
// The INFO line a worker thread starts with: the detected system family.
void LogSystemFamily();
// "Parameters:\n" + the parameter text (INFO), when the component has parameters.
void LogParameters(repository::ComponentConfiguration& component);
// Every line feed not already preceded by a carriage return gets one.
std::wstring ToCrLf(const std::wstring& text);

class DialogUtility {
 public:
  virtual ~DialogUtility() = default;
  // Logs, then a modal error box with OK owned by the dialog.
  void ShowError(const std::wstring& text, const std::wstring& title);

 protected:
  virtual ce::HWND OwnerWindow() const = 0;
};
