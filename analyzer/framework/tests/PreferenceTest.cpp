/*
 * Covers preferences stored by group and key in one XML file, including damaged files, failed
 * writes and folders that cannot be made. Changes reach the file when a Preference is destroyed,
 * so the tests put each one in a block or a temporary and look at the file afterwards. Values stay
 * in memory shared by the Preference objects, and a test that means to read them back from the
 * file calls NewRun first. Errors met during destruction are collected for TakeReports instead of
 * being thrown.
 */
#include "analyzer/framework/Preference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "analyzer/framework/ApplicationName.h"
#include "analyzer/framework/ReplacingFile.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/Errors.h"

namespace Grandel {
namespace {

class Preferences : public ::testing::Test {
 protected:
  Preferences() {
    Preference::ResetForTesting();
    ResourceLocator::ResetForTesting();
    ResourceLocator::Instance().Init();
    // Called before the file is replaced; returning false makes that write fail. The count
    // includes failed attempts.
    SetBeforeReplaceHook([this](const std::filesystem::path&) {
      ++writes_;
      return !failWrites_;
    });
  }
  ~Preferences() override {
    // The hook captured this fixture, so it has to go before the fixture does.
    SetBeforeReplaceHook({});
    Preference::ResetForTesting();
    ResourceLocator::ResetForTesting();
  }

  std::filesystem::path Folder() const { return root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic"; }
  std::filesystem::path File() const { return Folder() / "Preferences.xml"; }
  // A file that does not exist reads as empty text, so a search in it finds nothing.
  std::string FileText() const {
    std::ifstream stream(File());
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }
  // Starts over as a new run of the program would.
  void NewRun() { Preference::ResetForTesting(); }

  platform::ScopedTestRoot root_;
  int writes_ = 0;
  bool failWrites_ = false;
};

TEST_F(Preferences, AValueSetIsWrittenAndReadByTheNextRun) {
  {
    Preference preference(u"Device");
    // A starting value other than zero shows that a failed read leaves the caller's variable
    // alone.
    std::int32_t value = 99;
    EXPECT_FALSE(preference.GetInt(u"k", value));
    EXPECT_EQ(value, 99);
    preference.SetInt(u"k", 3);
  }
  EXPECT_NE(FileText().find("<XSET name=\"Device\">\n\t\t\t<SINT name=\"k\" value=\"3\"/>"), std::string::npos);
  NewRun();
  Preference preference(u"Device");
  std::int32_t value = 0;
  EXPECT_TRUE(preference.GetInt(u"k", value));
  EXPECT_EQ(value, 3);
  // The key exists but holds an integer. Asking for a float fails quietly, without a conversion or
  // a report.
  float wrongType = 0;
  EXPECT_FALSE(preference.GetFloat(u"k", wrongType));
  EXPECT_TRUE(Preference::TakeReports().empty());
}

TEST_F(Preferences, FloatsAndTextsRoundTrip) {
  {
    Preference preference(u"G");
    preference.SetFloat(u"f", 0.1f);
    preference.SetString(u"s", u"Gr\u00FC\u00DFe");
    float f = 0;
    EXPECT_TRUE(preference.GetFloat(u"f", f));
    // Comparing exactly is sound here, as nothing has been read from the file yet; after NewRun,
    // 0.100000 parses to the float nearest 0.1, which is 0.1f again.
    EXPECT_EQ(f, 0.1f);
  }
  EXPECT_NE(FileText().find("value=\"0.100000\""), std::string::npos);
  NewRun();
  Preference preference(u"G");
  float f = 0;
  UString s;
  EXPECT_TRUE(preference.GetFloat(u"f", f));
  EXPECT_EQ(f, 0.1f);
  EXPECT_TRUE(preference.GetString(u"s", s));
  EXPECT_EQ(s, u"Gr\u00FC\u00DFe");
}

TEST_F(Preferences, EverySetRewritesAndAnyGroupWritesAll) {
  { Preference(u"A").SetInt(u"k", 1); }
  // The temporary is destroyed at the end of its statement, so the write has already happened.
  EXPECT_EQ(writes_, 1);
  { Preference preference(u"A"); }
  EXPECT_EQ(writes_, 1);  // nothing changed
  { Preference(u"A").SetInt(u"k", 1); }
  EXPECT_EQ(writes_, 2);  // the same value still rewrites
  {
    // Locals are destroyed in reverse order. The end of b writes A with 5 and B with 2, and a then
    // has nothing left to write, so the count goes from 2 to 3 and not to 4.
    Preference a(u"A");
    Preference b(u"B");
    b.SetInt(u"k", 2);
    a.SetInt(u"k", 5);
  }  // b goes first and writes both groups
  EXPECT_EQ(writes_, 3);
  EXPECT_NE(FileText().find("name=\"A\">\n\t\t\t<SINT name=\"k\" value=\"5\"/>"), std::string::npos);
  EXPECT_NE(FileText().find("name=\"B\">\n\t\t\t<SINT name=\"k\" value=\"2\"/>"), std::string::npos);
}

TEST_F(Preferences, ADamagedFileIsKeptAsideReportedAndReplaced) {
  std::filesystem::create_directories(Folder());
  // The elements are left open to make the file unreadable. The temporary stream closes at the end
  // of the statement, so the text is on disk before a Preference reads it.
  std::ofstream(File()) << "<resource_list><XSET name=\"Quvo Sonoptic\">";
  {
    Preference preference(u"G");
    std::int32_t value = 7;
    EXPECT_FALSE(preference.GetInt(u"k", value));
    EXPECT_EQ(value, 7);
    preference.SetInt(u"k", 1);
  }
  std::ifstream kept(Folder() / "Preferences.xml.bad");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "<resource_list><XSET name=\"Quvo Sonoptic\">");
  const std::vector<UString> reports = Preference::TakeReports();
  // An assertion that stops the test, because the next line reads the first report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].ToUTF8().find("Preferences.xml.bad"), std::string::npos);
  EXPECT_NE(FileText().find("<SINT name=\"k\" value=\"1\"/>"), std::string::npos);
}

TEST_F(Preferences, AStoredNumberBeyondFloatReadsAsAnInfinity) {
  {
    Preference preference(u"G");
    preference.SetFloat(u"up", 1.0f);
    preference.SetFloat(u"down", 1.0f);
    preference.SetFloat(u"small", 1.0f);
  }
  std::string text = FileText();
  // The largest float is about 3.4e38, so 1e300 is out of range on either side of zero, while
  // 1e-300 lies below the smallest float and becomes 0.
  for (auto [name, value] : {std::pair{"up", "1e300"}, std::pair{"down", "-1e300"}, std::pair{"small", "1e-300"}}) {
    // Relies on 1.0f being written as plain 1; the assertion below prints the file if that form
    // changes.
    const std::string item = std::string("name=\"") + name + "\" value=\"1\"";
    const auto at = text.find(item);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, item.size(), std::string("name=\"") + name + "\" value=\"" + value + "\"");
  }
  std::ofstream(File()) << text;
  // Without this the values set above would be answered from memory and the edited file never
  // read.
  NewRun();
  Preference preference(u"G");
  // Each variable starts with a value other than the expected one, so a read that stored nothing
  // would be noticed.
  float up = 0, down = 0, small = 1;
  EXPECT_TRUE(preference.GetFloat(u"up", up));
  EXPECT_TRUE(preference.GetFloat(u"down", down));
  EXPECT_TRUE(preference.GetFloat(u"small", small));
  EXPECT_EQ(up, std::numeric_limits<float>::infinity());
  EXPECT_EQ(down, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(small, 0.0f);
}

TEST_F(Preferences, AFileWithoutAContainerGivesNoGroups) {
  std::filesystem::create_directories(Folder());
  // The number sits directly under the root, with no XSET to hold the groups.
  const std::string text = "<?xml version=\"1.0\"?><resource_list><SINT name=\"x\" value=\"1\"/></resource_list>";
  std::ofstream(File()) << text;
  {
    Preference preference(u"G");
    preference.SetInt(u"k", 1);
    std::int32_t value = 0;
    // The value just set is not kept even in memory. Nothing is pending, so destruction writes
    // nothing and the file stays as it was.
    EXPECT_FALSE(preference.GetInt(u"k", value));
  }
  EXPECT_EQ(writes_, 0);
  EXPECT_EQ(FileText(), text);
}

TEST_F(Preferences, AFailedWriteIsReportedAndRetried) {
  failWrites_ = true;
  { Preference(u"G").SetInt(u"k", 1); }
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_EQ(Preference::TakeReports().size(), 1u);
  // The pending change lives in the shared state, not in the destroyed object, so a new Preference
  // that sets nothing still writes it.
  failWrites_ = false;
  { Preference preference(u"G"); }  // the change is still pending
  EXPECT_NE(FileText().find("value=\"1\""), std::string::npos);
  EXPECT_TRUE(Preference::TakeReports().empty());
}

TEST_F(Preferences, AFolderThatCannotBeMadeThrowsOnCreationAndIsReportedOnDestruction) {
  // A file where the maker's folder belongs: the program's folder cannot go below it.
  const std::filesystem::path maker = Folder().parent_path();
  // Removes the whole tree first, so it also works once the program's folder has been made, as in
  // the second use below.
  auto block = [&] {
    std::filesystem::remove_all(maker);
    std::filesystem::create_directories(maker.parent_path());
    std::ofstream(maker) << "in the way";
  };
  block();
  EXPECT_THROW(
      try { Preference preference(u"G"); } catch (ULONG error) {
        EXPECT_EQ(error, ERROR_DIRECTORY);
        throw;
      },
      ULONG);
  std::filesystem::remove(maker);
  {
    Preference preference(u"G");
    preference.SetInt(u"k", 1);
    // Creation has succeeded by now, so the failure can only come up in the destructor. An
    // exception leaving a destructor would end the program, hence the report.
    block();
  }
  EXPECT_EQ(Preference::TakeReports().size(), 1u);
  std::filesystem::remove(maker);
  { Preference preference(u"G"); }
  EXPECT_NE(FileText().find("value=\"1\""), std::string::npos);
}

TEST_F(Preferences, TheApplicationNamesTheFolder) {
  // The name decides both the folder and the name of the outer XSET, which the path and the search
  // below check in turn.
  SetApplicationNameSource([] { return UString(u"Other"); });
  { Preference(u"G").SetInt(u"k", 1); }
  // Put back before the checks, since the source is shared with the tests that follow.
  SetApplicationNameSource({});
  std::ifstream stream(root_.Path() / "Users/User/AppData/Local/Quvo/Other/Preferences.xml");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(stream), {}).find("<XSET name=\"Other\">"), std::string::npos);
}

}  // namespace
}  // namespace Grandel
