/*
 * Returns the panel's fixed names and paths as wide string literals, which live for the whole
 * program, so callers may keep the pointers; most paths lie in the manager folder, and the applet
 * link lies in CopyToWindows.
 */
#include "FixedPaths.h"


const wchar_t* GetManagerName() { return L"Vestrum"; }
const wchar_t* GetManagerFolder() { return L"\\MMCMemory\\Vestrum"; }
const wchar_t* GetOldManagerFolder() { return L"\\MMCMemory\\ORVAVestrum"; }
const wchar_t* GetManagerExePath() { return L"\\MMCMemory\\Vestrum\\Vestrum.exe"; }
const wchar_t* GetHelperExePath() { return L"\\MMCMemory\\Vestrum\\VestrumHelper.exe"; }
const wchar_t* GetOsImageCompatibilityPath() { return L"\\MMCMemory\\Vestrum\\OSImageCompatibility.xml"; }
const wchar_t* GetControlPanelLinkPath() { return L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl"; }
const wchar_t* GetStubAppletPath() { return L"\\MMCMemory\\Vestrum\\Dummy.cpl"; }
const wchar_t* GetManagerExeName() { return L"Vestrum.exe"; }

