#pragma once
// The program's read-only files: a resources folder under Program Files with
// one folder per language ("de.lproj"), searched for the user's language, then
// English.

#include <vector>

#include "analyzer/framework/FilePath.h"
#include "analyzer/framework/UString.h"
#include "platform/base/WindowsTypes.h"

namespace Grandel {

// The program-wide application name.
inline constexpr char kApplicationName[] = "Quvo Sonoptic";

class ResourceLocator {
 public:
  // Made on first use, kept to the end of the process.
  static ResourceLocator& Instance();
  // Tests start over with a new locator.
  static void ResetForTesting();

  // Stores the application name and finds the resources folder; the failure
  // of the folder query when there is none.
  HRESULT Init();
  // Rebuilds the search list for a language code ("deDE").
  void SetLanguage(const char code[4]);
  // The first file name.extension along the search list; an empty path when none.
  FilePath FindFile(const UString& name, const UString& extension) const;
  UString GetAppName() const { return appName_; }

  const std::vector<FilePath>& SearchFolders() const { return folders_; }
  bool UserLanguageFound() const { return userLanguageFound_; }

 private:
  bool TryLanguage(const char code[4]);
  bool AddLanguageFolder(const UString& stem);

  std::vector<FilePath> folders_;
  bool userLanguageFound_ = false;
  FilePath resourcesFolder_;
  UString appName_;
};

}  // namespace Grandel
