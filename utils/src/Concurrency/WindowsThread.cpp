#include "OrvaUtils/Concurrency/WindowsThread.h"

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/Logger.h"
#include "ce/sync.h"

namespace OrvaUtils::Concurrency {

namespace {
void LogError(const std::wstring& text) {
  Logger& log = Logger::Instance();
  if (log.IsEnabled() && log.level >= 1) log.Write(text, 1);
}
}  // namespace

ce::DWORD ThreadTrampoline(void* runnable) {
  // An exception must not leave a thread's entry: that would end the whole program.
  try {
    static_cast<IRunnable*>(runnable)->Run();
  } catch (const Exception& e) {
    LogError(L"Thread ended by an exception: " + e.GetMessage());
    return 1;
  } catch (...) {
    LogError(L"Thread ended by an exception");
    return 1;
  }
  return 0;
}

ce::HANDLE WindowsThread::Start(IRunnable* runnable) {
  if (thread_ || !runnable) return nullptr;
  runnable_ = runnable;
  // The runnable itself is the parameter, so the thread never reaches back into this object.
  thread_.reset(ce::CreateThread(nullptr, 0, &ThreadTrampoline, runnable, 0, &threadId_));
  return thread_.get();
}

void WindowsThread::Stop(void* argument) {
  if (!runnable_) return;
  runnable_->Stop(argument);
  if (thread_) ce::WaitForSingleObject(thread_.get(), ce::INFINITE);
}

}  // namespace OrvaUtils::Concurrency
