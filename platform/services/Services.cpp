/*
 * Runs one service inside the calling process. The calling thread becomes the dispatcher: it polls
 * a signal descriptor, the control socket and an eventfd, and turns what arrives into calls of the
 * service's handler, while the service's main function runs on a second thread. The exported calls
 * made from there find the dispatcher through a global pointer that is set only while the service
 * is dispatched, and the handles they give out are that same pointer. When the main function
 * returns, it wakes the loop through the eventfd, and the dispatcher is taken down.
 */
#include "platform/services/Services.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/FileDescriptor.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryWatcher.h"
#include "platform/services/ServiceControl.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"

namespace {

// The answer to a control that arrives before the service has registered a handler.
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr const char* kDeviceEnumerationKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

sockaddr_un SocketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Adds one to the eventfd's counter, which makes it readable. Wakes that come before the next read
// merge: two calls leave a count of 2 and cause one pass of the loop, so what happened has to be
// kept in flags beside it.
void Signal(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(eventFd, &one, sizeof one);
}

// The one service this process dispatches.
class Dispatcher {
 public:
  Dispatcher(std::string name, int wakeFd) : name_(std::move(name)), wakeFd_(wakeFd) {}

  const std::string& Name() const { return name_; }

  // The handle is this object's address, which lets the exported calls check it by comparing it
  // with gDispatcher. A later registration replaces the handler and its context together.
  SERVICE_STATUS_HANDLE Register(LPHANDLER_FUNCTION_EX handler, void* context) {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    context_ = context;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(this);
  }

  DWORD Control(DWORD control, DWORD eventType) {
    LPHANDLER_FUNCTION_EX handler;
    void* context;
    {
      // Copied under the lock but called without it: a handler may report a status, and Report
      // takes the same mutex, which is not recursive.
      std::lock_guard lock(mutex_);
      handler = handler_;
      context = context_;
    }
    return handler ? handler(control, eventType, nullptr, context) : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }

  void Report(const SERVICE_STATUS& status) {
    std::lock_guard lock(mutex_);
    // Appends, so the file keeps the run's whole history. The order of the fields must match the
    // one StatusHistory reads.
    std::ofstream(platform::services::StatusFilePath(name_), std::ios::app)
        << platform::services::StateName(status.dwCurrentState) << ' ' << status.dwServiceType << ' '
        << status.dwCurrentState << ' ' << status.dwControlsAccepted << ' ' << status.dwWin32ExitCode << ' '
        << status.dwServiceSpecificExitCode << ' ' << status.dwCheckPoint << ' ' << status.dwWaitHint << '\n';
  }

  // Device changes: a watch of the enumeration key, armed again after every change.
  void WatchDevices() {
    std::lock_guard lock(mutex_);
    watchingDevices_ = true;
    ArmDeviceWatch();
  }
  void StopWatchingDevices() {
    std::lock_guard lock(mutex_);
    watchingDevices_ = false;
    platform::registry::CancelWatch(deviceWatch_);
    deviceWatch_ = 0;
  }
  // On the dispatcher's thread: the device changes seen since the last call.
  bool TakeDeviceChange() {
    std::lock_guard lock(mutex_);
    return std::exchange(deviceChanged_, false);
  }

 private:
  // Called with mutex_ held. The key is created first so that there is one to watch even before
  // any device has been listed.
  void ArmDeviceWatch() {
    store_.CreateKey(kDeviceEnumerationKey);
    deviceWatch_ = platform::registry::WatchKey(store_, kDeviceEnumerationKey, true, [this] {
      std::lock_guard lock(mutex_);
      // A callback that was waiting for the mutex while the watch was being cancelled ends here
      // and does not arm a new one.
      if (!watchingDevices_) {
        return;
      }
      // Only notes the change and wakes the loop; the handler is called later from the
      // dispatcher's thread, so it gets device events and other controls one at a time.
      deviceChanged_ = true;
      Signal(wakeFd_);
      ArmDeviceWatch();
    });
  }

  const std::string name_;
  const int wakeFd_;
  std::mutex mutex_;
  LPHANDLER_FUNCTION_EX handler_ = nullptr;
  void* context_ = nullptr;
  platform::registry::RegistryStore store_;
  platform::registry::WatchId deviceWatch_ = 0;
  bool watchingDevices_ = false;
  bool deviceChanged_ = false;
};

// Guards the pointer below. The exported calls hold it while they use the dispatcher, so the
// pointer cannot be withdrawn in the middle of a call. Where both are needed, it is taken before
// the dispatcher's own mutex.
std::mutex gDispatcherMutex;
Dispatcher* gDispatcher = nullptr;

// Binds the control socket; fails when a live service already holds it.
int BindControlSocket(const std::filesystem::path& path) {
  const sockaddr_un address = SocketAddress(path);
  // Two attempts: the first may find a socket file that nobody listens on and remove it, and the
  // second then binds to the free name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
      return fd;
    }
    close(fd);
    if (errno != EADDRINUSE) {
      return -1;
    }
    // A name in use shows only that the file exists. Whether a runner is behind it shows in
    // whether it takes a connection.
    platform::FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // The caller reads errno to tell a running service from other failures.
      errno = EADDRINUSE;
      return -1;
    }
    // Left behind by a runner that ended without cleaning up.
    unlink(path.c_str());
  }
  return -1;
}

// One control from a connected client: a DWORD in, the handler's DWORD out.
void ServeControlClient(Dispatcher& dispatcher, int listenFd) {
  platform::FileDescriptor client(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.Get() < 0) {
    return;
  }
  // Clients are served on the dispatcher's thread, so one that connects and stays silent would
  // hold up stop signals and device events. After two seconds it is dropped.
  timeval patience{2, 0};
  setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  DWORD control = 0;
  // The probe in BindControlSocket connects and closes without sending; recv then returns 0 and no
  // control reaches the handler.
  if (recv(client.Get(), &control, sizeof control, MSG_WAITALL) != sizeof control) {
    return;
  }
  const DWORD result = dispatcher.Control(control, 0);
  send(client.Get(), &result, sizeof result, MSG_NOSIGNAL);
}

}  // namespace

// Sets things up in an order that matters: the socket is bound first as the claim to the service's
// name, then the old status file goes, the signals are blocked, the dispatcher is published and
// the service's thread starts. Returns FALSE only before that thread exists.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = platform::win32::WideToUtf8(table[0].lpServiceName);
  const std::filesystem::path socketPath = platform::services::ControlSocketPath(name);
  std::error_code ignored;
  std::filesystem::create_directories(socketPath.parent_path(), ignored);
  platform::FileDescriptor listenFd(BindControlSocket(socketPath));
  if (listenFd.Get() < 0) {
    SetLastError(errno == EADDRINUSE ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  platform::FileDescriptor wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Only after the bind has succeeded, so a refused second runner leaves the live service's
  // history alone.
  std::filesystem::remove(platform::services::StatusFilePath(name), ignored);

  // Stop signals are taken as controls on this thread; the service's threads inherit the block.
  sigset_t stopSignals, previousMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  platform::FileDescriptor signalFd(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));

  Dispatcher dispatcher(name, wakeFd.Get());
  {
    // Published before the thread starts, because the service's main function looks for it when it
    // registers its handler.
    std::lock_guard lock(gDispatcherMutex);
    gDispatcher = &dispatcher;
  }
  bool serviceEnded = false;
  std::mutex endedMutex;
  std::thread serviceThread([&] {
    // argv hands out writable text, so the service gets a copy of its name that lives as long as
    // its main function runs.
    std::u16string argument(table[0].lpServiceName);
    WCHAR* argv[] = {argument.data(), nullptr};
    table[0].lpServiceProc(1, argv);
    std::lock_guard lock(endedMutex);
    // Set before the wake, so that the loop finds it when it drains the eventfd.
    serviceEnded = true;
    Signal(wakeFd.Get());
  });

  while (true) {
    pollfd waits[] = {{signalFd.Get(), POLLIN, 0}, {listenFd.Get(), POLLIN, 0}, {wakeFd.Get(), POLLIN, 0}};
    // An interrupted poll leaves every revents at the zero set above, so the pass does nothing and
    // polls again.
    if (poll(waits, 3, -1) < 0 && errno != EINTR) {
      break;
    }
    if (waits[0].revents & POLLIN) {
      signalfd_siginfo info;
      // Reads until the non-blocking descriptor is empty; each signal taken becomes one stop
      // control.
      while (read(signalFd.Get(), &info, sizeof info) == sizeof info) {
        dispatcher.Control(SERVICE_CONTROL_STOP, 0);
      }
    }
    if (waits[1].revents & POLLIN) {
      ServeControlClient(dispatcher, listenFd.Get());
    }
    if (waits[2].revents & POLLIN) {
      std::uint64_t count;
      // Drained before the flags are looked at. A wake that comes after the read stays pending for
      // the next poll; draining last could swallow it and leave the loop asleep.
      [[maybe_unused]] ssize_t drained = read(wakeFd.Get(), &count, sizeof count);
      // Several changes since the last pass arrive as one event, which does not say what changed.
      if (dispatcher.TakeDeviceChange()) {
        dispatcher.Control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVNODES_CHANGED);
      }
      std::lock_guard lock(endedMutex);
      if (serviceEnded) {
        break;
      }
    }
  }
  // The service's thread uses this function's locals, so it must have ended before they go.
  serviceThread.join();
  // Also covers a service that never unregistered: the watch's callback points into the
  // dispatcher, which is about to be destroyed.
  dispatcher.StopWatchingDevices();
  {
    std::lock_guard lock(gDispatcherMutex);
    gDispatcher = nullptr;
  }
  unlink(socketPath.c_str());
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const WCHAR* name, LPHANDLER_FUNCTION_EX handler, void* context) {
  std::lock_guard lock(gDispatcherMutex);
  if (!gDispatcher || !name || platform::win32::WideToUtf8(name) != gDispatcher->Name()) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  return gDispatcher->Register(handler, context);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  std::lock_guard lock(gDispatcherMutex);
  // The handle is compared and never followed, so one kept from an earlier run is refused. The
  // null check matters when nothing is dispatched, since a null handle would then equal
  // gDispatcher.
  if (!handle || !status || reinterpret_cast<Dispatcher*>(handle) != gDispatcher) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gDispatcher->Report(*status);
  return TRUE;
}

// The filter is ignored: a change below the enumeration key is reported whatever interface class
// was asked for. The returned handle is the dispatcher again, so it holds no state of its own.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void*, DWORD flags) {
  std::lock_guard lock(gDispatcherMutex);
  if (!(flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !recipient || reinterpret_cast<Dispatcher*>(recipient) != gDispatcher) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  gDispatcher->WatchDevices();
  return reinterpret_cast<HDEVNOTIFY>(gDispatcher);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
  std::lock_guard lock(gDispatcherMutex);
  if (!notification || reinterpret_cast<Dispatcher*>(notification) != gDispatcher) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gDispatcher->StopWatchingDevices();
  return TRUE;
}
