/*
 * Reacts to device events from the USB monitor. On a matching volume it loads "Vestrum.xml" from
 * the volume's root, checks its login against the panel's login store and runs its commands in
 * order. A manual-reset cancel event is created at construction and set in the destructor. Every
 * command receives it and is checked against it, so work in progress can stop when the applier
 * goes. Every failure is caught in OnDeviceEvent and logged, so none reaches the monitor.
 */
#include "ConfigurationApplier.h"

#include <exception>

#include "HelperLog.h"
#include "OrvaUtils/IFileSystem.h"
#include "UsbLoginStore.h"
#include "ce/sync.h"

ConfigurationApplier::ConfigurationApplier(USBDeviceMonitor& monitor, std::wstring loginsPath)
    : monitor_(monitor), loginsPath_(std::move(loginsPath)) {
  // Manual reset: once set, the event stays signalled for every later check and every command's
  // wait.
  cancel_.reset(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr));
  if (!cancel_) throw ConfigurationException(L"Cannot create event");
  monitor_.AddObserver(this);
}

ConfigurationApplier::~ConfigurationApplier() {
  // The event is set before unsubscribing, so a command still running ends its wait and the event
  // handling that RemoveObserver waits for can finish.
  ce::SetEvent(cancel_.get());
  monitor_.RemoveObserver(this);
}

void ConfigurationApplier::OnDeviceEvent(const USBDeviceEvent& event) {
  LogText(kLogDebug, std::wstring(event.kind == USBDeviceEvent::kAttached ? L"Device Attached" : L"Device Detached") +
                         L" : " + event.deviceName + L" - " + event.volumeName);
  // Only volumes whose name contains one of these two texts are searched; every other volume is
  // ignored without a log line.
  if (event.volumeName.find(L"Hard Disk") == std::wstring::npos &&
      event.volumeName.find(L"USB Disk") == std::wstring::npos)
    return;
  std::wstring path;
  OrvaUtils::IO::IFileSystem::Instance()->Combine(path, event.volumeName, L"Vestrum.xml");
  if (!OrvaUtils::IO::IFileSystem::Instance()->FileExists(path)) {
    LogText(kLogDebug, L"File not found");
    return;
  }
  LogText(kLogDebug, L"File found");
  try {
    const std::unique_ptr<XmlConfiguration> configuration = XmlConfiguration::Load(path);
    Apply(*configuration);
  } catch (const InvalidLoginException&) {
    LogText(kLogError, L"XML configuration;error;Invalid login");
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"XML configuration;error;" + e.GetMessage());
  }
}

void ConfigurationApplier::Apply(const XmlConfiguration& configuration) {
  // The login is checked against the panel's own list: a file can never vouch for itself, so its
  // "Users" section is read but not trusted.
  UsbLoginStore logins;
  // Load returns false when the file is missing. A missing file and an empty list both refuse
  // every configuration.
  if (!logins.Load(loginsPath_) || logins.Empty())
    throw ConfigurationException(L"No USB login is set up on this panel");
  if (!logins.Verify(configuration.GetLoginUser(), configuration.GetLoginPassword())) throw InvalidLoginException();
  // The command count is logged before any command runs; a file without a "Commands" section
  // counts 0.
  const std::size_t commands = configuration.HasSection("Commands") ? configuration.GetCommands().size() : 0;
  LogText(kLogInfo, L"XML configuration;login accepted;" + configuration.GetLoginUser() + L";" +
                        std::to_wstring(commands) + L" commands");
  if (configuration.HasSection("Commands")) ExecuteCommands(configuration.GetCommands());
}

void ConfigurationApplier::ExecuteCommands(const std::vector<std::unique_ptr<ICommand>>& commands) {
  for (const auto& command : commands) {
    // Polled with a zero timeout before each command, so a set event skips the rest of the list
    // but does not stop the command already running.
    if (ce::WaitForSingleObject(cancel_.get(), 0) == ce::WAIT_OBJECT_0) return;  // the helper ends
    command->Execute(cancel_.get());
  }
}

std::unique_ptr<IModule> CreateConfigurationApplier(USBDeviceMonitor& monitor) {
  return std::make_unique<ConfigurationApplier>(monitor, UsbLoginStore::DefaultPath());
}
