/*
 * Reads and writes the .vrp association under HKEY_CLASSES_ROOT. The check compares the
 * extension's default value and the open command's default value with the text VrpOpenCommand
 * builds, the same text the writer stores, so the check passes after a registration for the same
 * manager path.
 */
#include "VrpAssociation.h"

#include "OrvaUtils/KeyHandle.h"
#include "ce/registry.h"

namespace reg = OrvaUtils::Registry;

std::wstring VrpOpenCommand(const std::wstring& managerPath) { return L"\"" + managerPath + L"\" \"%1\""; }

bool IsVrpAssociationConfigured(const std::wstring& managerPath) {
  try {
    std::wstring text;
    {
      // The inner block closes the extension key before the command key is opened; text is reused
      // for both reads.
      reg::KeyHandle extension(ce::HKEY_CLASSES_ROOT, L".vrp");
      reg::GetString(extension, L"", text);
    }
    if (text != L"vrpfile") return false;
    reg::KeyHandle command(ce::HKEY_CLASSES_ROOT, L"vrpfile\\shell\\open\\command");
    reg::GetString(command, L"", text);
    return text == VrpOpenCommand(managerPath);
  } catch (...) {
    return false;
  }
}

void RegisterVrpFileAssociation(const std::wstring& managerPath) {
  struct Row {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring data;
  };
  const Row rows[] = {
      {L"vrpfile", L"", L"Orva Software Repository"},
      {L"vrpfile\\DefaultIcon", L"", managerPath + L",-128"},
      {L"vrpfile\\shell\\open\\command", L"", VrpOpenCommand(managerPath)},
      {L".vrp", L"", L"vrpfile"},
      {L".vrp\\ShellNew", L"NullFile", L""},
  };
  for (const Row& row : rows) {
    reg::KeyHandle key(ce::HKEY_CLASSES_ROOT, row.key, 0);
    reg::SetString(key, row.name, row.data);
  }
  reg::FlushKey(ce::HKEY_CLASSES_ROOT);
}
