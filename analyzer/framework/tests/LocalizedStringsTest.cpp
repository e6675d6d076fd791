/*
 * Checks which language folders are searched for resources, which of them a file is taken from,
 * and what text a key gives, all on a file tree under a scoped test root. A test that needs
 * folders or files makes them first, then calls Locator to initialise the shared locator and set
 * the language, and only then asks for files or texts. The locator and the string table outlive a
 * single test, so the fixture resets both before and after. The last test stands apart and covers
 * a warning raised while another is showing.
 */
#include "analyzer/framework/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/Warning.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/shell/MessageBox.h"

namespace Grandel {
namespace {

class Resources : public ::testing::Test {
 protected:
  Resources() {
    ResourceLocator::ResetForTesting();
    ResetLocalizedStringsForTesting();
  }
  ~Resources() override {
    ResourceLocator::ResetForTesting();
    ResetLocalizedStringsForTesting();
  }

  std::filesystem::path Folder() const { return root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources"; }
  void MakeFolders(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::filesystem::create_directories(Folder() / name);
    }
  }
  void WriteFile(const std::filesystem::path& relative, const std::string& content) {
    // An ofstream makes no folders, so a language folder named in the relative path has to exist
    // before the file is opened.
    std::filesystem::create_directories((Folder() / relative).parent_path());
    std::ofstream(Folder() / relative) << content;
  }
  // An array parameter is a plain pointer, so the 4 is not enforced. Callers pass four chars such
  // as deDE without a terminating zero.
  ResourceLocator& Locator(const char code[4]) {
    ResourceLocator& locator = ResourceLocator::Instance();
    EXPECT_EQ(locator.Init(), 0);
    locator.SetLanguage(code);
    return locator;
  }
  std::vector<std::string> SearchList(const ResourceLocator& locator) {
    std::vector<std::string> list;
    for (const FilePath& folder : locator.SearchFolders()) {
      list.push_back(folder.ToUTF8());
    }
    return list;
  }

  platform::ScopedTestRoot root_;
};

// The same place as Folder(), spelled as the locator returns it: from the drive, not from the test
// root.
const std::string kResources = "C:\\Program Files\\Quvo\\Quvo Sonoptic\\Resources";

TEST_F(Resources, SearchListsFollowTheUserLanguage) {
  struct Case {
    const char* name;
    std::vector<const char*> folders;
    char code[4];
    std::vector<std::string> expected;
    bool userLanguageFound;
  };
  // Only folders that exist are expected in a list, after the Resources folder itself. With a code
  // of four zeros, en.lproj is still searched but does not count as the user's language; a folder
  // named just .lproj does, because the language part of its name is empty too.
  const Case cases[] = {
      {"French with only fr and English",
       {"fr.lproj", "English.lproj"},
       {'f', 'r', 'F', 'R'},
       {kResources, kResources + "\\fr.lproj", kResources + "\\English.lproj"},
       true},
      {"German",
       {"de.lproj", "en.lproj", "English.lproj"},
       {'d', 'e', 'D', 'E'},
       {kResources, kResources + "\\de.lproj", kResources + "\\en.lproj", kResources + "\\English.lproj"},
       true},
      {"English tried twice, listed once",
       {"en_US.lproj", "en.lproj"},
       {'e', 'n', 'U', 'S'},
       {kResources, kResources + "\\en_US.lproj", kResources + "\\en.lproj"},
       true},
      {"unknown language", {"en.lproj"}, {0, 0, 0, 0}, {kResources, kResources + "\\en.lproj"}, false},
      {"unknown language with a bare folder", {".lproj"}, {0, 0, 0, 0}, {kResources, kResources + "\\.lproj"}, true},
  };
  for (const Case& c : cases) {
    // Folders left from the case before would join the next list: English.lproj from the German
    // case has no place in the third one.
    std::filesystem::remove_all(Folder());
    for (const char* folder : c.folders) {
      MakeFolders({folder});
    }
    // Init runs again on the same instance for each case, so the list has to follow the new tree
    // and keep nothing of the old one.
    ResourceLocator& locator = Locator(c.code);
    EXPECT_EQ(SearchList(locator), c.expected) << c.name;
    EXPECT_EQ(locator.UserLanguageFound(), c.userLanguageFound) << c.name;
    EXPECT_EQ(locator.GetAppName(), u"Quvo Sonoptic");
  }
}

TEST_F(Resources, FilesInTheResourcesFolderWin) {
  WriteFile("x.png", "top");
  WriteFile("de.lproj/x.png", "german");
  WriteFile("de.lproj/y.png", "german");
  MakeFolders({"English.lproj/z.png"});  // a folder is no file
  const char german[4] = {'d', 'e', 'D', 'E'};
  ResourceLocator& locator = Locator(german);
  EXPECT_EQ(locator.FindFile(u"x", u"png").ToUTF8(), kResources + "\\x.png");
  EXPECT_EQ(locator.FindFile(u"y", u"png").ToUTF8(), kResources + "\\de.lproj\\y.png");
  // A path without a root means not found. English.lproj is on the German search list, so z.png is
  // passed over for being a folder, not for lying in the wrong place.
  EXPECT_FALSE(locator.FindFile(u"z", u"png").HasRoot());
}

TEST_F(Resources, TextsComeFromTheTableOfTheLanguage) {
  // The bytes C3 A4 are the UTF-8 form of U+00E4, which the lookup below has to return as a single
  // UTF-16 unit.
  WriteFile("de.lproj/LocalizableStrings.xml",
            "<?xml version=\"1.0\"?><resource_list><XSET name=\"LocalizableStrings\">"
            "<TEXT name=\"Device\">Ger\xC3\xA4t</TEXT></XSET></resource_list>");
  const char german[4] = {'d', 'e', 'D', 'E'};
  Locator(german);
  EXPECT_EQ(LocalizedString("Device"), u"Ger\u00E4t");
  // With a table loaded, an unknown key comes back as its own text; without any table the answer
  // is empty, as the next test shows.
  EXPECT_EQ(LocalizedString("Missing key"), u"Missing key");
}

TEST_F(Resources, WithoutATableEveryTextIsEmpty) {
  const char english[4] = {'e', 'n', 'U', 'S'};
  Locator(english);
  EXPECT_EQ(LocalizedString("Device"), u"");
}

TEST_F(Resources, ADamagedTableIsReportedOnceThenCountsAsMissing) {
  // Neither element is closed, so the table cannot be parsed.
  WriteFile("LocalizableStrings.xml", "<resource_list><XSET name=\"L\">");
  const char english[4] = {'e', 'n', 'U', 'S'};
  Locator(english);
  EXPECT_THROW(LocalizedString("Device"), int);
  EXPECT_EQ(LocalizedString("Device"), u"");
  // A key not asked for before is empty too, so the failure is remembered for the table and not
  // for one key.
  EXPECT_EQ(LocalizedString("Other"), u"");
}

TEST(Warning, AReenteredWarningAnswersTwoWithoutShowing) {
  platform::ScopedTestRoot root;
  int shown = 0;
  int inner = 0;
  // The presenter takes the place of the message box and raises a second warning while the first
  // is still open. If that one were shown as well, the presenter would run again and shown would
  // pass 1.
  auto previous = platform::shell::SetMessageBoxPresenter([&](std::string_view text, std::string_view, UINT type) {
    ++shown;
    EXPECT_EQ(type, 0x50030u);
    EXPECT_EQ(text, "outer");
    inner = ShowWarning(u"inner", u"caption");
    return IDOK;
  });
  EXPECT_EQ(ShowWarning(u"outer", u""), IDOK);
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(shown, 1);
  // The lambda refers to locals of this test, so it must not stay installed after the test
  // returns. The call that follows also proves that the guard against re-entry was lifted: it
  // answers IDOK, not 2.
  platform::shell::SetMessageBoxPresenter(previous);
  EXPECT_EQ(ShowWarning(u"again", u"caption"), IDOK);
}

}  // namespace
}  // namespace Grandel
