#include "RunProcessCommand.h"

#include "OrvaUtils/Concurrency/ISystem.h"
#include "XmlConfiguration.h"
#include "ce/sync.h"

void RunProcessCommand::Parse(const tinyxml2::XMLElement& element) {
  filePath_ = ConfigurationAttribute(element, "FilePath");
  arguments_ = ConfigurationAttribute(element, "Arguments");
  const std::wstring wait = ConfigurationAttribute(element, "WaitCompletion");
  if (wait != L"0" && wait != L"1") throw ConfigurationException(L"Invalid WaitCompletion attribute");
  wait_ = wait == L"1";
  // Without a path the platform would take the program from the arguments' first word: program and
  // arguments stay apart.
  if (filePath_.empty()) throw ConfigurationException(L"Invalid FilePath attribute");
}

void RunProcessCommand::Execute(ce::HANDLE cancel) {
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(filePath_, arguments_, {});
  if (!process->Start() || !wait_) return;
  // Waits for the program to end, or for the helper to stop.
  const ce::HANDLE handles[] = {process->GetHandle(), cancel};
  ce::WaitForMultipleObjects(cancel != nullptr ? 2 : 1, handles, ce::FALSE, ce::INFINITE);
}
