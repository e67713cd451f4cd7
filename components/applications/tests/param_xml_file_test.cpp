// The remote-access runtime's parameter file: a missing one is created, a damaged one reported and
// left alone, and parameters are read, added and changed only through an explicit save.
#include "applications/ParamXmlFile.h"

#include <gtest/gtest.h>

#include "OrvaUtils/XmlHelpers.h"
#include "app_fixture.h"

namespace {

using namespace repository;
using namespace apptest;

// The parameter file every test here uses. Its folder does not need to exist beforehand: the first
// test expects the file and its folder to be created.
const std::wstring kFile = L"\\MMCMemory\\Remote\\config.xml";

// Wraps the given Param elements in the document shape the loader accepts: the XML declaration, a
// Config root, Version 1.0 and a Params element. Params("") gives an empty but non-self-closed
// Params element.
std::string Params(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config><Version>1.0</Version><Params>" + inner +
         "</Params></Config>\n";
}

TEST(ParamXmlFile, AMissingFileIsCreatedWithTheDefaultDocument) {
  HmiPanel panel;
  {
    ParamXmlFile file(kFile);
    // A read on a file created this moment finds no parameter, so it returns the given default.
    EXPECT_EQ(file.GetValue(L"VPNAdapterList", L"none"), L"none");
  }
  // Read after the object's scope has ended. The expected text is the default document, whose
  // Params element is self-closed.
  const std::optional<std::string> text = Get(kFile);
  ASSERT_TRUE(text) << "created, with its folder, at once";
  EXPECT_NE(text->find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << *text;
  EXPECT_NE(text->find("<Config>"), std::string::npos) << *text;
  EXPECT_NE(text->find("<Version>1.0</Version>"), std::string::npos) << *text;
  EXPECT_NE(text->find("<Params/>"), std::string::npos) << *text;
}

// The runtime's own settings are in the file: it is reported, never replaced.
TEST(ParamXmlFile, ADamagedFileIsReportedAndLeftAsItIs) {
  HmiPanel panel;
  // Five damaged contents must all give the same message: unclosed elements, text that is not XML,
  // an empty file, a document with no Params, and a Param with no Name.
  for (const std::string& content : {std::string("<Config><Params>"), std::string("not xml at all"), std::string(""),
                                     std::string("<Config><Version>1.0</Version></Config>"),
                                     Params("<Param Value=\"a\"/>")}) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(Put(kFile, content));
    // Constructing the object is enough to throw. ErrorOf turns the exception into its message
    // text.
    EXPECT_EQ(ErrorOf([] { ParamXmlFile file(kFile); }), L"Damaged parameter file " + kFile);
    // The failed load must leave the file's bytes unchanged.
    EXPECT_EQ(Get(kFile), content);
  }
}

TEST(ParamXmlFile, ValuesAreReadAddedAndSavedExplicitly) {
  HmiPanel panel;
  // The two Port entries test duplicates, and NoValue tests a Param with no Value attribute. The
  // backslash in the adapter value must survive the round trip.
  const std::string original = Params(
      "<Param Name=\"VPNAdapterList\" Value=\"ETH\\DM9CE1\"/>"
      "<Param Name=\"Port\" Value=\"1\"/>"
      "<Param Name=\"Port\" Value=\"2\"/>"
      "<Param Name=\"NoValue\"/>");
  ASSERT_TRUE(Put(kFile, original));
  {
    ParamXmlFile file(kFile);
    EXPECT_EQ(file.GetValue(L"VPNAdapterList", L""), L"ETH\\DM9CE1");
    // Among duplicate names, a read returns the later entry.
    EXPECT_EQ(file.GetValue(L"Port", L""), L"2") << "the later of two";
    EXPECT_EQ(file.GetValue(L"vpnadapterlist", L"default"), L"default") << "names are exact";
    // A matching Param with no Value attribute throws the XML exception instead of falling back to
    // the default.
    EXPECT_THROW(file.GetValue(L"NoValue", L""), OrvaUtils::Xml::XmlException);
    // Changes only the object in memory. Ending the scope writes nothing.
    file.SetValue(L"InternetSharingAdapterList", L"DM9CE2");
  }
  EXPECT_EQ(Get(kFile), original) << "nothing saved without Save, nothing added by a read";

  ParamXmlFile file(kFile);
  // The unsigned overload. With two Port entries, only the later one is rewritten: the first keeps
  // Value 1 and the second becomes 1194.
  file.SetValue(L"Port", 1194u);
  file.SetValue(L"InternetSharingAdapterList", L"DM9CE2");
  file.Save();
  const std::string saved = *Get(kFile);
  EXPECT_NE(saved.find("<Param Name=\"Port\" Value=\"1\"/>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<Param Name=\"Port\" Value=\"1194\"/>"), std::string::npos) << saved;
  const std::size_t added = saved.find("<Param Name=\"InternetSharingAdapterList\" Value=\"DM9CE2\"/>");
  ASSERT_NE(added, std::string::npos) << saved;
  // An added parameter is appended after every existing one, so it follows NoValue, the last
  // entry.
  EXPECT_GT(added, saved.find("<Param Name=\"NoValue\"/>")) << "a new parameter goes last\n" << saved;
  // A fresh object reads 1194, which shows that Save wrote to the file.
  EXPECT_EQ(ParamXmlFile(kFile).GetValue(L"Port", L""), L"1194");
}

}  // namespace
