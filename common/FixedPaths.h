// The fixed paths of the manager and its resident helper.
#pragma once


const wchar_t* GetManagerName();               // "Vestrum"
const wchar_t* GetManagerFolder();             // "\MMCMemory\Vestrum"
const wchar_t* GetOldManagerFolder();          // "\MMCMemory\ORVAVestrum"
const wchar_t* GetManagerExePath();            // "\MMCMemory\Vestrum\Vestrum.exe"
const wchar_t* GetHelperExePath();             // "\MMCMemory\Vestrum\VestrumHelper.exe"
const wchar_t* GetOsImageCompatibilityPath();  // "\MMCMemory\Vestrum\OSImageCompatibility.xml"
const wchar_t* GetControlPanelLinkPath();      // "\MMCMemory\CopyToWindows\Vestrum.cpl"
const wchar_t* GetStubAppletPath();            // "\MMCMemory\Vestrum\Dummy.cpl"
const wchar_t* GetManagerExeName();            // "Vestrum.exe"

