// The registry keys and fixed names the HMI components write, kept in one place so that what a
// restore writes and the area it declares cannot drift apart.
#pragma once

#include <string>
#include <vector>

#include "applications/HmiBrandInfo.h"
#include "repository/PanelPlaces.h"

namespace repository::applications {

// HKLM: the boot-launch entries, the web server and its root, font linking.
inline const wchar_t* const kInitKey = kBootEntriesKey;
inline const wchar_t* const kHttpdKey = L"Comm\\HTTPD";
inline const wchar_t* const kWebServerKey = L"Comm\\HTTPD\\VROOTS\\/webserver";
inline const wchar_t* const kGdiKey = L"System\\GDI";
inline const wchar_t* const kFontLinkKey = L"Software\\Microsoft\\FontLink";
inline const wchar_t* const kLocalMachine = L"HKEY_LOCAL_MACHINE\\";
inline const wchar_t* const kClassesRoot = L"HKEY_CLASSES_ROOT\\";

// The upload server: started at boot with the runtime, restarted after an installation.
inline const wchar_t* const kUploadServerExe = L"Ferrydock.exe";
// The program whose icon the project files show.
inline const wchar_t* const kIconProgram = L"Glyphen.exe";
// The folder whose fonts the panel copies into its system folder at start.
inline const wchar_t* const kCustomFontFolder = kBootCopyFolder;

// The HKCR keys of the project-file association: the document type, then the extension.
inline std::wstring DocumentTypeKey(const ICastrelHMIBrandInfo& brand) { return brand.GetProductName() + L".Document"; }
inline std::wstring ExtensionKey(const ICastrelHMIBrandInfo& brand) { return L"." + brand.GetProjectExtension(); }

}  // namespace repository::applications
