/*
 * Splits Windows path text into a root, a folder and a last name, and joins these parts again in
 * the form a caller needs. The text constructor does all the parsing; the string methods only
 * concatenate, relying on a folder that is either empty or starts with a backslash and does not
 * end with one. File checks and folder creation use the long form, and Subfolder parses that form
 * again for its result.
 */
#include "analyzer/framework/FilePath.h"

#include <algorithm>

#include "analyzer/framework/FrameworkErrors.h"
#include "platform/root/WindowsPath.h"
#include "platform/shell/Shell.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileAttributes.h"

namespace Grandel {
namespace {

constexpr char16_t kSeparator = u'\\';
const UString kLongNetworkPrefix = u"\\\\?\\UNC\\";
const UString kLongPrefix = u"\\\\?\\";
const UString kNetworkPrefix = u"\\\\";

bool IsLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

// Takes letters only: any unit from 'a' upwards is shifted, so callers check with IsLetter first.
char16_t ToUpper(char16_t letter) { return letter >= u'a' ? static_cast<char16_t>(letter - u'a' + u'A') : letter; }

// A leading backslash, no trailing ones; empty stays empty.
void NormaliseFolder(UString& folder) {
  if (!folder.empty() && folder.front() != kSeparator) {
    folder.insert(folder.begin(), kSeparator);
  }
  // A lone backslash becomes empty too, so an item directly under the root is joined with one
  // backslash and not two.
  while (!folder.empty() && folder.back() == kSeparator) {
    folder.pop_back();
  }
}

DWORD Attributes(const FilePath& path) { return GetFileAttributesW(path.ToLongPathString().c_str()); }

}  // namespace

FilePath::FilePath(const UString& original) {
  UString text = original;
  std::replace(text.begin(), text.end(), u'/', kSeparator);

  // Answers the position after the drive, or the position it was given when there is none, which
  // leaves the root empty.
  auto parseDrive = [&](std::size_t position) {
    if (text.size() >= position + 2 && text[position + 1] == u':' && IsLetter(text[position])) {
      root_ = std::u16string{ToUpper(text[position]), u':'};
      network_ = false;
      return position + 2;
    }
    return position;
  };
  auto parseNetworkRoot = [&](std::size_t position) {
    const std::size_t first = text.find(kSeparator, position);
    if (first == UString::npos) {
      return position;
    }
    std::size_t second = text.find(kSeparator, first + 1);
    // A share with nothing after it ends with the text: "\\server\share" gives the root
    // "server\share" and no folder or name.
    if (second == UString::npos) {
      second = text.size();
    }
    root_ = text.Substring(position, second - position);
    network_ = true;
    return second;
  };

  std::size_t rootEnd = 0;
  // The longest prefix goes first because all three begin with two backslashes. Tested earlier,
  // the share prefix would read "\\?\C:\a" as a share with the root "?\C:".
  if (text.starts_with(kLongNetworkPrefix)) {
    rootEnd = parseNetworkRoot(kLongNetworkPrefix.size());
  } else if (text.starts_with(kLongPrefix)) {
    rootEnd = parseDrive(kLongPrefix.size());
  } else if (text.starts_with(kNetworkPrefix)) {
    rootEnd = parseNetworkRoot(kNetworkPrefix.size());
  } else {
    rootEnd = parseDrive(0);
  }

  std::size_t folderEnd = rootEnd;
  if (!text.empty()) {
    // `last` is one past the name's last unit, so a text of one backslash works too.
    std::size_t last = text.size();
    if (text.back() == kSeparator) {
      --last;
    }
    // With `last` at 0, `last - 1` would wrap round to the largest index.
    const std::size_t separator = last == 0 ? UString::npos : text.rfind(kSeparator, last - 1);
    const std::size_t nameStart = separator == UString::npos ? 0 : separator + 1;
    // Keeps the root from being taken as a name: "C:" has its name start at 0, before the root's
    // end at 2. In "C:\Users\Ann" the name starts at 9, giving "Ann" and the folder "\Users\",
    // which is then trimmed to "\Users".
    if (nameStart >= rootEnd && nameStart < last) {
      name_ = text.Substring(nameStart, last - nameStart);
      folderEnd = nameStart;
    } else {
      folderEnd = text.size();
    }
  }
  if (folderEnd > rootEnd) {
    folder_ = text.Substring(rootEnd, folderEnd - rootEnd);
  }
  NormaliseFolder(folder_);
}

FilePath::FilePath(const FilePath& folder, const UString& name)
    : network_(folder.network_), root_(folder.root_), folder_(folder.folder_ + u"\\" + folder.name_), name_(name) {
  // A folder path without a last name adds a bare backslash at the end, which is removed here.
  NormaliseFolder(folder_);
}

UString FilePath::ToString() const { return (network_ ? kNetworkPrefix : UString()) + root_ + folder_ + u"\\" + name_; }

std::string FilePath::ToUTF8() const { return ToString().ToUTF8(); }

UString FilePath::LongRootString() const { return (network_ ? kLongNetworkPrefix : kLongPrefix) + root_; }

UString FilePath::LongFolderString() const { return LongRootString() + folder_; }

UString FilePath::ToLongPathString() const { return LongFolderString() + u"\\" + name_; }

std::filesystem::path FilePath::ToStreamPath() const { return platform::MapWindowsPath(ToUTF8()); }

bool FilePath::Exists() const { return Attributes(*this) != INVALID_FILE_ATTRIBUTES; }

bool FilePath::IsFolder() const {
  const DWORD attributes = Attributes(*this);
  // The invalid value has every bit set, so the directory bit alone would also be found for a
  // missing path.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FilePath FilePath::Subfolder(const UString& name) const {
  const UString text = ToLongPathString() + u"\\" + name;
  if (!name.empty()) {
    const int result = SHCreateDirectoryExW(nullptr, text.c_str(), nullptr);
    if (result != ERROR_SUCCESS && result != static_cast<int>(ERROR_FILE_EXISTS) &&
        result != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      ThrowWin32Error(static_cast<DWORD>(result));
    }
  }
  // Parsing takes the long prefix off again. With an empty name, a path that has a last name comes
  // back as itself, since one trailing backslash is ignored.
  return FilePath(text);
}

}  // namespace Grandel
