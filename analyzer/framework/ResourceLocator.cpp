/*
 * Builds an ordered list of existing folders and returns the first match for a file name along it.
 * Init must run before SetLanguage, which starts the list from the folder Init found; until then
 * the list is empty and FindFile finds nothing.
 */
#include "analyzer/framework/ResourceLocator.h"

#include <algorithm>
#include <memory>

#include "analyzer/framework/LanguageCode.h"
#include "platform/shell/Shell.h"

namespace Grandel {
namespace {

std::unique_ptr<ResourceLocator>& Locator() {
  static std::unique_ptr<ResourceLocator> locator;
  return locator;
}

constexpr char kFallbackLanguage[4] = {'e', 'n', 'U', 'S'};

}  // namespace

ResourceLocator& ResourceLocator::Instance() {
  if (!Locator()) {
    Locator() = std::make_unique<ResourceLocator>();
  }
  return *Locator();
}

void ResourceLocator::ResetForTesting() { Locator().reset(); }

HRESULT ResourceLocator::Init() {
  appName_ = UString(kApplicationName, UString::kLatin1);
  WCHAR folder[1025] = {};
  // The x86 folder has priority; the plain one is asked for only when this query fails.
  HRESULT result = SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, SHGFP_TYPE_DEFAULT, folder);
  if (result != 0) {
    result = SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_DEFAULT, folder);
  }
  if (result != 0) {
    return result;
  }
  resourcesFolder_ = FilePath(UString(folder) + u"\\Quvo\\" + appName_ + u"\\Resources");
  return result;
}

void ResourceLocator::SetLanguage(const char code[4]) {
  // The resources folder itself comes first, so a file lying directly in it wins over a translated
  // one.
  folders_.assign(1, resourcesFolder_);
  userLanguageFound_ = TryLanguage(code);
  TryLanguage(kFallbackLanguage);
  AddLanguageFolder(u"English");
}

bool ResourceLocator::TryLanguage(const char code[4]) {
  // Both lookups run before the OR, so finding the locale folder does not skip the language
  // folder.
  const bool locale = AddLanguageFolder(LocaleFolderStem(code));
  const bool language = AddLanguageFolder(LanguageFolderStem(code));
  return locale || language;
}

bool ResourceLocator::AddLanguageFolder(const UString& stem) {
  const FilePath folder(folders_.front(), stem + u".lproj");
  if (!folder.IsFolder()) {
    return false;
  }
  // For an enUS user the fallback meets the same folders again; they are not repeated but still
  // count as found.
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
    folders_.push_back(folder);
  }
  return true;
}

FilePath ResourceLocator::FindFile(const UString& name, const UString& extension) const {
  const UString file = name + u"." + extension;
  for (const FilePath& folder : folders_) {
    const FilePath candidate(folder, file);
    if (candidate.Exists() && !candidate.IsFolder()) {
      return candidate;
    }
  }
  return {};
}

}  // namespace Grandel
