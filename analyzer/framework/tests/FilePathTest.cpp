/*
 * Checks how path texts are split into root, folder and name and joined again, how subfolders are
 * made on disk, and how a locale becomes a language code and folder stems. Parsing is text work
 * alone, while the subfolder test needs a scoped root that maps the C: paths into a host
 * directory. The last test alters environment variables of the whole process and therefore puts
 * them back.
 */
#include "analyzer/framework/FilePath.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "analyzer/framework/LanguageCode.h"
#include "analyzer/framework/SpecialFolders.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/Errors.h"

namespace Grandel {
namespace {

TEST(FilePath, ParsesTexts) {
  struct Case {
    const char16_t* text;
    bool network;
    const char16_t* root;
    const char16_t* folder;
    const char16_t* name;
    const char16_t* asString;
  };
  // For "c:/Temp/" the drive is capitalised, the slashes are turned and the last one is dropped,
  // leaving the name Temp in an empty folder. A network root needs both server and share, so
  // "\\server" alone becomes a name without a root. Paths without a root still print with a
  // leading backslash.
  const Case cases[] = {
      {u"C:\\Users\\Ann\\file.xml", false, u"C:", u"\\Users\\Ann", u"file.xml", u"C:\\Users\\Ann\\file.xml"},
      {u"c:/Temp/", false, u"C:", u"", u"Temp", u"C:\\Temp"},
      {u"\\\\?\\UNC\\srv\\share\\dir\\f", true, u"srv\\share", u"\\dir", u"f", u"\\\\srv\\share\\dir\\f"},
      {u"\\\\?\\D:\\x", false, u"D:", u"", u"x", u"D:\\x"},
      {u"C:", false, u"C:", u"", u"", u"C:\\"},
      {u"relative\\file", false, u"", u"\\relative", u"file", u"\\relative\\file"},
      {u"\\\\server", false, u"", u"", u"server", u"\\server"},
      {u"\\\\srv\\share", true, u"srv\\share", u"", u"", u"\\\\srv\\share\\"},
      {u"", false, u"", u"", u"", u"\\"},
      {u"\\", false, u"", u"", u"", u"\\"},
  };
  for (const Case& c : cases) {
    const FilePath path{UString(c.text)};
    const std::string text = UString(c.text).ToUTF8();
    EXPECT_EQ(path.IsNetwork(), c.network) << text;
    EXPECT_EQ(path.GetRoot(), c.root) << text;
    EXPECT_EQ(path.GetFolder(), c.folder) << text;
    EXPECT_EQ(path.GetName(), c.name) << text;
    EXPECT_EQ(path.ToString(), c.asString) << text;
  }
  // Joining moves the parent's own name into the folder: "\Users" and "Ann" become "\Users\Ann",
  // and the second argument becomes the name.
  const FilePath file(FilePath(u"C:\\Users\\Ann"), u"file.xml");
  EXPECT_EQ(file.GetFolder(), u"\\Users\\Ann");
  EXPECT_EQ(file.ToLongPathString(), u"\\\\?\\C:\\Users\\Ann\\file.xml");
  EXPECT_EQ(FilePath(FilePath(u"\\\\srv\\share"), u"x").ToLongPathString(), u"\\\\?\\UNC\\srv\\share\\x");
  // A parent that is only a root has no name to move, and no doubled backslash may appear.
  EXPECT_EQ(FilePath(FilePath(u"C:"), u"x").ToString(), u"C:\\x");
}

TEST(FilePath, SubfoldersAreCreatedAndExistingOnesKept) {
  platform::ScopedTestRoot root;
  const FilePath appData(GetLocalAppDataFolder());
  EXPECT_EQ(appData.ToString(), u"C:\\Users\\User\\AppData\\Local");
  EXPECT_TRUE(appData.IsFolder());
  const FilePath made = appData.Subfolder(u"Quvo").Subfolder(u"Gr\u00FC\u00DFe");
  EXPECT_EQ(made.ToString(), u"C:\\Users\\User\\AppData\\Local\\Quvo\\Gr\u00FC\u00DFe");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x9Fe" would be
  // read as one escape that swallows the e.
  EXPECT_TRUE(std::filesystem::is_directory(root.Path() / "Users/User/AppData/Local/Quvo/Gr\xC3\xBC\xC3\x9F"
                                                          "e"));
  EXPECT_EQ(appData.Subfolder(u"Quvo"), FilePath(u"C:\\Users\\User\\AppData\\Local\\Quvo"));
  // An empty name adds nothing: the trailing backslash is dropped in parsing, so both sides are
  // the folder itself.
  EXPECT_EQ(appData.Subfolder(u""), FilePath(u"C:\\Users\\User\\AppData\\Local\\"));

  { std::ofstream(root.Path() / "Users/User/AppData/Local/blocker"); }
  EXPECT_NO_THROW(appData.Subfolder(u"blocker"));  // a file of that name is no error
  const FilePath blocker(appData, u"blocker");
  EXPECT_TRUE(blocker.Exists());
  EXPECT_FALSE(blocker.IsFolder());
  // EXPECT_THROW looks only at the type, so the inner try compares the value and throws it on. A
  // folder cannot be made below a plain file, hence ERROR_DIRECTORY.
  EXPECT_THROW(
      try { blocker.Subfolder(u"below"); } catch (ULONG error) {
        EXPECT_EQ(error, ERROR_DIRECTORY);
        throw;
      },
      ULONG);
}

TEST(LanguageCode, FollowsTheUserLocale) {
  struct Case {
    LCID id;
    const char code[5];
    const char16_t* language;
    const char16_t* locale;
  };
  const Case cases[] = {
      {0x0409, "enUS", u"en", u"en_US"}, {0x040C, "frFR", u"fr", u"fr_FR"},
      {0x0407, "deDE", u"de", u"de_DE"}, {0x0464, "\0\0\0\0", u"", u""},  // a three-letter language does not fit
      {0x7777, "\0\0\0\0", u"", u""},
  };
  for (const Case& c : cases) {
    // Filled with question marks so that the failing cases prove four zeros are written, and not
    // merely that nothing was.
    char code[4] = {'?', '?', '?', '?'};
    LanguageCodeFromLCID(c.id, code);
    // The length is given explicitly, because the zero bytes of a failed lookup would otherwise
    // end the string early.
    EXPECT_EQ(std::string(code, 4), std::string(c.code, 4)) << c.id;
    EXPECT_EQ(LanguageFolderStem(code), c.language);
    EXPECT_EQ(LocaleFolderStem(code), c.locale);
  }
  // Without a country the locale stem falls back to the bare language.
  const char languageOnly[4] = {'e', 'n', 0, 0};
  EXPECT_EQ(LanguageFolderStem(languageOnly), u"en");
  EXPECT_EQ(LocaleFolderStem(languageOnly), u"en");
}

TEST(LanguageCode, OfTheUserLanguageFromTheEnvironment) {
  const char* saved[] = {getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG")};
  // The values are copied because setenv and unsetenv may invalidate what getenv returned.
  // Afterwards the old pointers serve only to tell a variable that was set from one that was not.
  const std::string kept[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they must go for the cases below to have
  // an effect.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  struct Case {
    const char* lang;
    const char code[5];
  };
  const Case cases[] = {{"en_US.UTF-8", "enUS"}, {"fr_FR.UTF-8", "frFR"}, {"de_DE.UTF-8", "deDE"}};
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    char code[4] = {};
    LanguageCodeFromLCID(GetUserDefaultUILanguage(), code);
    EXPECT_EQ(std::string(code, 4), c.code) << c.lang;
  }
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(names[i], kept[i].c_str(), 1);
    } else {
      // A variable that was absent is removed again, as setting it to an empty text would not be
      // the same state.
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace Grandel
