/*
 * Exercises the XML helpers on tinyxml2 documents stored under panel paths. LoadFile parses a file
 * and refuses any that is unreadable or yields no root, while SaveFile writes it indented.
 * RequiredChild and RequiredAttribute throw XmlException when an element or attribute is absent,
 * and attribute text is converted from UTF-8 to wide strings. The fixture gives each test its own
 * TempPanel, and Put writes raw bytes to the host file behind a panel path.
 */
#include "OrvaUtils/XmlHelpers.h"

#include <gtest/gtest.h>

#include <utf8cpp/utf8.h>

#include "ce_testing.h"

using namespace OrvaUtils::Xml;

namespace {

class XmlHelpers : public ::testing::Test {
 protected:
  void Put(const std::wstring& path, const std::string& content) {
    ce::testing::WriteHostFile(panel_.HostPath(path), content);
  }
  ce::testing::TempPanel panel_;
};

}  // namespace

TEST_F(XmlHelpers, LoadsAndRejectsDamagedFiles) {
  Put(L"\\Temp\\good.xml", "<?xml version=\"1.0\"?>\n<Config Version=\"2\"><Params/></Config>");
  tinyxml2::XMLDocument document;
  LoadFile(document, L"\\Temp\\good.xml");
  EXPECT_STREQ(document.RootElement()->Name(), "Config");

  Put(L"\\Temp\\declaration.xml", "<?xml version=\"1.0\"?>\n");
  Put(L"\\Temp\\empty.xml", "");
  Put(L"\\Temp\\broken.xml", "<Config><Params></Config>");
  Put(L"\\Temp\\truncated.xml", "<Config><Par");
  // A declaration alone, an empty file, mismatched tags, a truncated file and a file that does not
  // exist all raise XmlException with the same "Generic Exception" message, so the message does
  // not tell these cases apart.
  for (const wchar_t* path : {L"\\Temp\\declaration.xml", L"\\Temp\\empty.xml", L"\\Temp\\broken.xml",
                              L"\\Temp\\truncated.xml", L"\\Temp\\missing.xml"}) {
    tinyxml2::XMLDocument d;
    try {
      LoadFile(d, path);
      ADD_FAILURE() << "loaded";
    } catch (const XmlException& e) {
      EXPECT_EQ(e.GetMessage(), L"Generic Exception");
    }
  }
}

TEST_F(XmlHelpers, SavesIndentedAndReadsBack) {
  tinyxml2::XMLDocument document;
  auto* root = document.NewElement("Config");
  document.InsertEndChild(root);
  root->InsertNewChildElement("Param")->SetAttribute("Name", "Gr\xC3\xBC\xC3\x9F" "e");
  SaveFile(document, L"\\Temp\\out.xml");
  // The expected text shows a four-space indent, a trailing newline and the UTF-8 bytes written
  // unchanged.
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.HostPath(L"\\Temp\\out.xml")),
            "<Config>\n    <Param Name=\"Gr\xC3\xBC\xC3\x9F" "e\"/>\n</Config>\n");

  tinyxml2::XMLDocument again;
  LoadFile(again, L"\\Temp\\out.xml");
  std::wstring name;
  RequiredAttribute(name, RequiredChild(again.RootElement(), "Param"), "Name");
  EXPECT_EQ(name, L"Gr\u00FC\u00DFe");

  EXPECT_THROW(SaveFile(document, L"\\NoSuchFolder\\out.xml"), XmlException);
}

TEST_F(XmlHelpers, RequiredChildrenAndAttributes) {
  tinyxml2::XMLDocument document;
  // The "\xC3" in attribute `bad` is an incomplete UTF-8 sequence.
  document.Parse("<Root><A x=\"1\"/><A x=\"2\"/><B bad=\"\xC3\"/></Root>");
  const tinyxml2::XMLElement* root = document.RootElement();
  std::wstring value;
  // RequiredChild returns the first matching child, so `x` is "1".
  RequiredAttribute(value, RequiredChild(root, "A"), "x");
  EXPECT_EQ(value, L"1");
  EXPECT_THROW(RequiredChild(root, "C"), XmlException);
  // A null parent throws instead of being dereferenced.
  EXPECT_THROW(RequiredChild(static_cast<const tinyxml2::XMLElement*>(nullptr), "A"), XmlException);
  EXPECT_THROW(RequiredAttribute(value, RequiredChild(root, "A"), "y"), XmlException);
  // Malformed attribute bytes raise the UTF-8 library's exception rather than XmlException.
  EXPECT_THROW(RequiredAttribute(value, RequiredChild(root, "B"), "bad"), utf8::exception);
}
