/*
 * Turns exceptions and errors into log lines and user-facing texts. Exception text carries the
 * demangled run-time type and the message, and DialogUtility::ShowError logs before it shows its
 * modal box.
 */
#include "DialogUtility.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "Log.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"

void LogErrorShownToUser(const std::wstring& text, const std::wstring& title) {
  LogText(kLogError, L"Error reported to user [" + title + L"]: " + text);
}

std::wstring ExceptionTypeName(const OrvaUtils::Exception& exception) {
  const char* mangled = typeid(exception).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so std::free releases it; on failure status is
  // nonzero and the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  return std::wstring(name.begin(), name.end());
}

std::wstring FormatExceptionMessage(const OrvaUtils::Exception& exception) {
  return L"Exception occurred: \"" + ExceptionTypeName(exception) + L"\"\nError message: \"" + exception.GetMessage() +
         L"\"";
}

void LogException(const OrvaUtils::Exception& exception, const std::wstring& context) {
  if (LogWanted(kLogError))
    Logger::Instance().Write(L"Exception occurred [" + context + L"]: " + FormatExceptionMessage(exception), kLogError);
}

std::wstring ThreadExceptionText(const OrvaUtils::Exception& exception) {
  return L"Exception occurred: " + exception.GetMessage();
}

std::wstring WhatText(const std::exception& exception) {
  // A null what() gives an empty text.
  const std::string what = exception.what() ? exception.what() : "";
  return std::wstring(what.begin(), what.end());
}

void LogSystemFamily() {
  try {
    if (LogWanted(kLogInfo))
      LogText(kLogInfo, L"Detected system family: " + std::to_wstring(PlatformInfo::Instance().GetPlatformType()));
  } catch (...) {
    LogText(kLogInfo, L"Detected system family: unknown");
  }
}

void LogParameters(repository::ComponentConfiguration& component) {
  std::wostringstream parameters;
  component.DumpParameters(parameters);
  // A component that dumps nothing leaves no line.
  if (!parameters.str().empty()) LogText(kLogInfo, L"Parameters:\n" + parameters.str());
}

std::wstring ToCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed gets a carriage return only if none comes before it: "a\nb" becomes "a\r\nb",
    // while "a\r\nb" stays as it is.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

void DialogUtility::ShowError(const std::wstring& text, const std::wstring& title) {
  LogErrorShownToUser(text, title);
  ce::MessageBoxW(OwnerWindow(), text.c_str(), title.c_str(), ce::MB_OK | ce::MB_ICONERROR);
}
