/*
 * Makes one shell query into a 260-character buffer and turns a non-zero result into an empty
 * string.
 */
#include "analyzer/framework/SpecialFolders.h"

#include "platform/shell/Shell.h"

namespace Grandel {

UString GetLocalAppDataFolder() {
  WCHAR folder[260] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder) != 0) {
    return {};
  }
  return UString(folder);
}

}  // namespace Grandel
