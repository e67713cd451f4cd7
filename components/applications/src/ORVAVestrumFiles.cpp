/*
 * Gives the ARM and X86 builds of the manager their program files, control-panel applets and
 * install folder; the ARM build carries one extra program file and one extra applet.
 */
#include "applications/ORVAVestrumFiles.h"

namespace repository {

ORVAVestrumFilesARM::ORVAVestrumFilesARM() {
  programFiles_ = {L"Vestrum.exe", L"VestrumHelper.exe", L"OSImageCompatibility.xml"};
  appletFiles_ = {L"Vestrum.cpl", L"Dummy.cpl"};
}

std::wstring ORVAVestrumFilesARM::GetInstallDirectory() const { return L"\\MMCMemory\\Vestrum"; }

ORVAVestrumFilesX86::ORVAVestrumFilesX86() {
  programFiles_ = {L"Vestrum.exe", L"VestrumHelper.exe"};
  appletFiles_ = {L"Vestrum.cpl"};
}

std::wstring ORVAVestrumFilesX86::GetInstallDirectory() const { return L"\\Program Files\\Vestrum"; }

}  // namespace repository
