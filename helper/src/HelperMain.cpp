/*
 * Runs the helper's life under the single-instance mutex. HelperMain takes the mutex and calls
 * InitHelper, which sets up the log and checks the installation. Only when InitHelper answers true
 * does RunModuleManager build the dispatcher, the monitors and the modules and block in the
 * message loop. Exceptions stop at each step's own handler and become exit code 1.
 */
#include "HelperMain.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "EMMCMonitor.h"
#include "FixedPaths.h"
#include "HelperLog.h"
#include "IPCDispatcher.h"
#include "Installation.h"
#include "ManagerConfig.h"
#include "ModuleManager.h"
#include "NamedMutex.h"
#include "OsVersion.h"
#include "USBDeviceMonitor.h"
#include "ce/file.h"
#include "ce/time.h"

namespace {

// The class name as the type information gives it, demangled.
std::wstring TypeName(const OrvaUtils::Exception& exception) {
  const char* mangled = typeid(exception).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free; status 0
  // means the demangling succeeded.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // A nonzero status or a null buffer falls back to the raw mangled name.
  const std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Each byte becomes one wide character.
  return std::wstring(name.begin(), name.end());
}

void LogFailure(const OrvaUtils::Exception& exception) {
  LogText(kLogError, L"Exception " + TypeName(exception) + L": " + exception.GetMessage());
}

}  // namespace

void ConfigureLogger() {
  const wchar_t* folder = GetManagerFolder();
  // The folder must exist before the logger writes its files into it.
  if (ce::GetFileAttributesW(folder) == ce::INVALID_FILE_ATTRIBUTES) ce::CreateDirectoryW(folder, nullptr);
  Logger& logger = Logger::Instance();
  logger.directory = folder;
  logger.baseName = L"helper_log";
  logger.maxFileCount = 2;
  logger.maxFileSize = 102400;
  logger.fileOutput = true;
  logger.consoleOutput = false;
  logger.debuggerOutput = false;
}

bool InitHelper(NamedMutex& mutex, int& exitCode) {
  ConfigureLogger();
  LogText(kLogInfo, L"Init of Helper");
  try {
    StartupState state(GetModulePath(), ManagerConfig::Instance());
    CheckInstallation(state);
    // No restart means the program already runs from its install path, and the module manager is
    // to run in this process.
    if (!state.restart) return true;
    LogText(kLogInfo, L"Restart from right path needed");
    SaveConfig(state.config);
    // The mutex goes before the installed copy starts: that copy would otherwise find the name
    // taken and return at once from HelperMain.
    mutex.Release();
    ce::Sleep(1000);
    StartInstalledHelper();
  } catch (const OrvaUtils::Exception& e) {
    LogFailure(e);
    exitCode = 1;
  } catch (...) {
    LogText(kLogError, L"Unexpected error");
    exitCode = 1;
  }
  // Reached after a restart was started or after a caught failure; in both cases the module
  // manager does not run here.
  return false;
}

void RunModuleManager(int& exitCode) {
  try {
    LogText(kLogInfo, L"Module manager initialization");
    // Declared first, so that it goes last.
    std::unique_ptr<EMMCMonitor> emmc;
    // The eMMC monitor exists only on images numbered 15 or higher, as GetOsVersion reads them.
    if (GetOsVersion() >= 15) {
      emmc = std::make_unique<EMMCMonitor>();
      emmc->Start();
    }
    IPCDispatcher dispatcher;
    USBDeviceMonitor monitor;
    // The modules register with the dispatcher and the monitor while being built; declared after
    // both, they are destroyed before them.
    ModuleManager modules(&dispatcher, &monitor);
    // The monitor starts only once the modules have registered for its events.
    monitor.Start();
    dispatcher.Run();
    LogText(kLogInfo, L"Module manager terminated");
    exitCode = 0;
  } catch (const OrvaUtils::Exception& e) {
    LogFailure(e);
    exitCode = 1;
  } catch (...) {
    LogText(kLogError, L"Unexpected error");
    exitCode = 1;
  }
}

int HelperMain() {
  int exitCode = 0;
  NamedMutex mutex(L"OrvaVestrumHelper.0");
  if (!mutex.Acquired()) return exitCode;  // another helper runs: nothing is logged
  if (InitHelper(mutex, exitCode)) {
    RunModuleManager(exitCode);
    LogText(kLogInfo, L"Helper terminated");
  }
  // Does nothing when InitHelper already released the mutex for a restart.
  mutex.Release();
  return exitCode;
}
