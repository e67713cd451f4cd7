#include "applications/ParamXmlFile.h"

#include <exception>
#include <map>

#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/XmlHelpers.h"
#include "Support.h"

namespace repository {

using namespace applications;

ParamXmlFile::ParamXmlFile(std::wstring path) : path_(std::move(path)) { Load(); }

void ParamXmlFile::Load() {
  // Only a missing file gets the default document: an existing one holds the runtime's own
  // settings, which a read failure must not wipe out.
  if (!Fs().FileExists(path_)) CreateDefault();
  try {
    OrvaUtils::Xml::LoadFile(document_, path_);
    Index();
    return;
  } catch (const OrvaUtils::Exception&) {
  } catch (const std::exception&) {  // malformed UTF-8 in a name
  }
  Log(kLogError, L"The parameter file " + path_ + L" is damaged: it is left as it is");
  throw ParamXmlFileException(L"Damaged parameter file " + path_);
}

void ParamXmlFile::CreateDefault() {
  document_.Clear();
  document_.InsertEndChild(document_.NewDeclaration());
  tinyxml2::XMLElement* root = document_.NewElement("Config");
  document_.InsertEndChild(root);
  root->InsertNewChildElement("Version")->SetText("1.0");
  root->InsertNewChildElement("Params");
  std::wstring folder;
  Fs().GetDirectoryName(folder, path_);
  if (!folder.empty() && !Fs().DirectoryExists(folder)) Fs().CreateDirectory(folder);
  modified_ = true;
  Save();
}

namespace {

// The parameters of a document by name; throws where the document holds no readable list.
std::map<std::wstring, tinyxml2::XMLElement*> ParamsOf(tinyxml2::XMLDocument& document) {
  std::map<std::wstring, tinyxml2::XMLElement*> out;
  tinyxml2::XMLElement* params = OrvaUtils::Xml::RequiredChild(document.RootElement(), "Params");
  for (tinyxml2::XMLElement* param = params->FirstChildElement(); param; param = param->NextSiblingElement()) {
    std::wstring name;
    OrvaUtils::Xml::RequiredAttribute(name, param, "Name");
    out[name] = param;
  }
  return out;
}

// True when the text a document prints reads back as a parameter file.
bool ReadsBack(const tinyxml2::XMLDocument& document) {
  tinyxml2::XMLPrinter printer(nullptr, false);
  document.Print(&printer);
  tinyxml2::XMLDocument again;
  const std::size_t size = printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize()) - 1 : 0;
  if (again.Parse(printer.CStr(), size) != tinyxml2::XML_SUCCESS || again.RootElement() == nullptr) return false;
  try {
    (void)ParamsOf(again);
    return true;
  } catch (const OrvaUtils::Exception&) {
  } catch (const std::exception&) {  // malformed UTF-8 in a name
  }
  return false;
}

}  // namespace

void ParamXmlFile::Index() { params_ = ParamsOf(document_); }

std::wstring ParamXmlFile::GetValue(const std::wstring& name, const std::wstring& defaultValue) const {
  auto it = params_.find(name);
  if (it == params_.end()) return defaultValue;
  std::wstring value;
  OrvaUtils::Xml::RequiredAttribute(value, it->second, "Value");
  return value;
}

tinyxml2::XMLElement* ParamXmlFile::AddParam(const std::wstring& name) {
  tinyxml2::XMLElement* params = OrvaUtils::Xml::RequiredChild(document_.RootElement(), "Params");
  tinyxml2::XMLElement* param = params->InsertNewChildElement("Param");
  param->SetAttribute("Name", OrvaUtils::WideToUtf8(name).c_str());
  params_[name] = param;
  return param;
}

void ParamXmlFile::SetValue(const std::wstring& name, const std::wstring& text) {
  auto it = params_.find(name);
  tinyxml2::XMLElement* param = it == params_.end() ? AddParam(name) : it->second;
  param->SetAttribute("Value", OrvaUtils::WideToUtf8(text).c_str());
  modified_ = true;
}

void ParamXmlFile::SetValue(const std::wstring& name, std::uint32_t number) {
  SetValue(name, std::to_wstring(number));
}

void ParamXmlFile::Save() {
  if (!modified_) return;
  // A damaged file can still be read in part; what it then prints may no longer read at all. Such a
  // file is left as it is rather than replaced by one the runtime cannot read.
  if (!ReadsBack(document_)) {
    Log(kLogError, L"The parameter file " + path_ + L" is damaged: it is left as it is");
    throw ParamXmlFileException(L"Damaged parameter file " + path_);
  }
  OrvaUtils::Xml::SaveFile(document_, path_);
  modified_ = false;
}

}  // namespace repository
