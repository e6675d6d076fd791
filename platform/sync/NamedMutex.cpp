#include "platform/sync/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/FileDescriptor.h"
#include "platform/root/SystemRoot.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/WideString.h"

namespace {

// Holds a shared lock on the name's file for as long as the handle is open;
// the lock goes with the process, so a crashed copy leaves no stale name.
class NamedMutexObject : public platform::win32::KernelObject {
 public:
  explicit NamedMutexObject(int fd) : fd_(fd) {}
  ~NamedMutexObject() override { close(fd_); }

 private:
  int fd_;
};

// "Local\" names belong to the session, like names without a prefix.
std::string ObjectName(const std::string& name) {
  constexpr std::string_view kLocal = "Local\\";
  if (name.compare(0, kLocal.size(), kLocal) == 0) {
    return name.substr(kLocal.size());
  }
  return name;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::filesystem::path SessionFolder() {
  std::string session = std::to_string(getuid());
  if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && IsPlainName(id)) {
    session += std::string("-") + id;
  }
  return platform::SystemFolder(std::filesystem::path("sessions") / session / "mutexes");
}

int OpenLockFile(const std::filesystem::path& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

enum class IfNone { kMake, kRefuse };

// Creators and openers take turns, so the test for other holders and the
// taking of this holder's own lock happen as one step.
HANDLE OpenNamed(const WCHAR* name, IfNone ifNone) {
  const std::string objectName = name == nullptr ? std::string() : ObjectName(platform::win32::WideToUtf8(name));
  if (!IsPlainName(objectName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::filesystem::path folder = SessionFolder();
  platform::FileDescriptor guard(OpenLockFile(folder / (objectName + ".guard")));
  platform::FileDescriptor object(OpenLockFile(folder / objectName));
  if (guard.Get() < 0 || object.Get() < 0 || flock(guard.Get(), LOCK_EX) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool existed = flock(object.Get(), LOCK_EX | LOCK_NB) != 0;
  if (!existed && ifNone == IfNone::kRefuse) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (flock(object.Get(), LOCK_SH) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fd = object.Release();
  HANDLE handle = platform::win32::InsertHandle([fd](HANDLE) -> std::shared_ptr<platform::win32::KernelObject> {
    return std::make_shared<NamedMutexObject>(fd);
  });
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return handle;
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, const WCHAR* name) {
  if (initialOwner) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenNamed(name, IfNone::kMake);
}

HANDLE OpenMutexW(DWORD, BOOL, const WCHAR* name) {
  HANDLE handle = OpenNamed(name, IfNone::kRefuse);
  if (handle) SetLastError(0);
  return handle;
}
