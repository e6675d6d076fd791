#include "tools/common/SettingsService.h"

#include "platform/sync/NamedMutex.h"
#include "platform/win32/HandleTable.h"

namespace tools {

bool SettingsServiceRuns() {
  // Opened, never made: a name this tool made would keep the service from starting.
  HANDLE name = OpenMutexW(SYNCHRONIZE, FALSE, u"TessaroAudioService");
  if (name == nullptr) return false;
  CloseHandle(name);
  return true;
}

}  // namespace tools
