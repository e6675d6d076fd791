#include "platform/ipc/DeviceListener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/NtStatus.h"
#include "platform/clock/ClockAlarm.h"
#include "platform/ipc/DeviceFileConnection.h"
#include "platform/ipc/RequestWorkers.h"

namespace platform::ipc {
namespace {

// How long a thread that answered a request waits for the same connection's
// next before it hands the connection back.
constexpr int kNextRequestMilliseconds = 2;
constexpr int kEventsAtOnce = 64;
// Connections taken at one wake, so the others' requests do not wait behind a crowd.
constexpr int kAcceptsAtOnce = 64;
// How long a socket out of descriptors stops taking connections when none of its own can make room.
constexpr Ticks kPauseWhenExhausted = 100 * kTicksPerMillisecond;

// What the reactor's events name: its own descriptors, then connections by a number counting up.
enum : std::uint64_t { kListenEvent, kStopEvent, kAlarmEvent, kHandedBackEvent, kFirstConnection };

FileDescriptor Checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return FileDescriptor(fd);
}

void Signal(int eventFd) {
  const std::uint64_t one = 1;
  (void)!write(eventFd, &one, sizeof one);
}

void Drain(int eventFd) {
  std::uint64_t count = 0;
  (void)!read(eventFd, &count, sizeof count);
}

}  // namespace

// One thread waits on the listening socket and on every connection that
// waits for a request; it owns the table of connections. A connection with a
// request whole goes to a worker, which answers it (and those that follow at
// once) and hands the connection back.
class DeviceListener::Reactor {
 public:
  Reactor(ListeningSocket listen, OpenFile openFile, const DeviceListenerLimits& limits);
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

 private:
  struct Connection {
    Connection(FileDescriptor socket, const PeerCredentials& peer) : file(std::move(socket), peer) {}
    DeviceFileConnection file;
    bool served = false;            // a worker has it
    std::optional<Ticks> deadline;  // by when the request begun must have come whole
  };
  enum class Outcome { kWaits, kEnded };

  void Run();
  void Dispatch(std::uint64_t event);
  void Accept();
  void Admit(FileDescriptor socket);
  // Removes the connection that has waited longest for its create (of
  // `process` when one is named); false when there is none.
  bool MakePlace(std::optional<pid_t> process);
  void OnReadable(std::uint64_t id);
  void Serve(std::uint64_t id, Connection& connection);
  Outcome AnswerRequests(Connection& connection);
  // An open file is closed by a worker, since its close reaches the driver.
  void Drop(std::uint64_t id, Connection& connection);
  void HandBack(std::uint64_t id, Outcome outcome);
  void TakeBack();
  void Expire();
  void Remove(std::uint64_t id);
  void Rearm(std::uint64_t id, Connection& connection);
  void SetDeadline(Connection& connection, Ticks deadline);
  void WakeAt(Ticks when);
  void Listen(bool on);

  ListeningSocket listen_;
  const OpenFile openFile_;
  const DeviceListenerLimits limits_;
  const Ticks requestTicks_;
  FileDescriptor epoll_;
  FileDescriptor stop_;
  FileDescriptor handedBack_;
  ClockAlarm alarm_;
  std::optional<Ticks> alarmAt_;
  std::optional<Ticks> resumeAt_;  // the socket takes no connections until then
  // In the order they came: the first that waits for its create has waited longest.
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<pid_t, std::size_t> perProcess_;
  std::uint64_t nextId_ = kFirstConnection;
  std::mutex handedBackLock_;
  std::vector<std::pair<std::uint64_t, Outcome>> handedBackList_;
  RequestWorkers workers_;
  std::thread thread_;
};

DeviceListener::Reactor::Reactor(ListeningSocket listen, OpenFile openFile, const DeviceListenerLimits& limits)
    : listen_(std::move(listen)),
      openFile_(std::move(openFile)),
      limits_(limits),
      requestTicks_(std::chrono::duration_cast<std::chrono::milliseconds>(limits.requestTime).count() *
                    kTicksPerMillisecond),
      epoll_(Checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      stop_(Checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")),
      handedBack_(Checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")),
      workers_(limits.threads, limits.threadsPerProcess) {
  const int flags = fcntl(listen_.Get(), F_GETFL);
  if (flags < 0 || fcntl(listen_.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
  const std::pair<int, std::uint64_t> own[] = {{listen_.Get(), kListenEvent},
                                               {stop_.Get(), kStopEvent},
                                               {alarm_.Descriptor(), kAlarmEvent},
                                               {handedBack_.Get(), kHandedBackEvent}};
  for (const auto& [fd, event] : own) {
    epoll_event watched{EPOLLIN, {.u64 = event}};
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &watched) != 0) {
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
  }
  thread_ = std::thread([this] { Run(); });
}

DeviceListener::Reactor::~Reactor() {
  Signal(stop_.Get());
  thread_.join();
  listen_ = {};
  // A worker that has a connection sees it end, in whatever wait it is.
  for (const auto& [id, connection] : connections_) shutdown(connection->file.Socket(), SHUT_RDWR);
  workers_.Stop();
  // Every file still open gets cleanup and close here.
  connections_.clear();
}

void DeviceListener::Reactor::Run() {
  epoll_event events[kEventsAtOnce];
  for (;;) {
    const int count = epoll_wait(epoll_.Get(), events, kEventsAtOnce, -1);
    if (count < 0 && errno != EINTR) {
      std::perror("device listener: epoll_wait");
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kStopEvent) return;
      // A connection that cannot be served costs that connection, never the socket.
      try {
        Dispatch(events[i].data.u64);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "device listener: %s\n", error.what());
      }
    }
  }
}

void DeviceListener::Reactor::Dispatch(std::uint64_t event) {
  switch (event) {
    case kListenEvent:
      Accept();
      break;
    case kAlarmEvent:
      Expire();
      break;
    case kHandedBackEvent:
      TakeBack();
      break;
    default:
      OnReadable(event);
  }
}

void DeviceListener::Reactor::Accept() {
  for (int taken = 0; taken < kAcceptsAtOnce; ++taken) {
    FileDescriptor socket(accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.IsValid()) {
      Admit(std::move(socket));
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors or memory: a connection that has not opened its file
    // makes room; without one the socket rests a while rather than spin.
    if (MakePlace(std::nullopt)) continue;
    Listen(false);
    return;
  }
}

void DeviceListener::Reactor::Admit(FileDescriptor socket) {
  PeerCredentials peer;
  if (!ReadPeerCredentials(socket.Get(), peer) || (peer.uid != getuid() && peer.uid != 0)) return;
  const auto own = perProcess_.find(peer.pid);
  const bool placed =
      (own == perProcess_.end() || own->second < limits_.connectionsPerProcess || MakePlace(peer.pid)) &&
      (connections_.size() < limits_.connections || MakePlace(std::nullopt));
  if (!placed) {
    // Said before the caller asks, so its create fails with the reason; the
    // answer fits any socket's buffer, so this thread never waits for it.
    const ReplyHeader refusal{kReplyMagic, STATUS_INSUFFICIENT_RESOURCES, 0, 0, 0};
    (void)!send(socket.Get(), &refusal, sizeof refusal, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  // A caller that does not take its reply holds no thread past the time for a request.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.requestTime);
  const timeval sendTime{
      static_cast<time_t>(seconds.count()),
      static_cast<suseconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(limits_.requestTime - seconds).count())};
  setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &sendTime, sizeof sendTime);
  const int fd = socket.Get();
  auto connection = std::make_unique<Connection>(std::move(socket), peer);
  const std::uint64_t id = nextId_++;
  epoll_event watched{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.u64 = id}};
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &watched) != 0) return;
  Connection& added = *connections_.emplace(id, std::move(connection)).first->second;
  ++perProcess_[peer.pid];
  // The create is timed from the connection on.
  SetDeadline(added, ProcessClock().Now() + requestTicks_);
}

bool DeviceListener::Reactor::MakePlace(std::optional<pid_t> process) {
  for (const auto& [id, connection] : connections_) {
    if (connection->served || connection->file.IsOpen()) continue;
    if (process && connection->file.Process() != *process) continue;
    Remove(id);
    return true;
  }
  return false;
}

void DeviceListener::Reactor::OnReadable(std::uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end() || found->second->served) return;
  Connection& connection = *found->second;
  switch (connection.file.Reader().ReadFrom(connection.file.Socket())) {
    case RequestReader::Progress::kWhole:
      Serve(id, connection);
      return;
    case RequestReader::Progress::kBroken:
      Drop(id, connection);
      return;
    case RequestReader::Progress::kUnfinished:
      // An open file's request is timed from its first byte.
      if (connection.file.Reader().HasBegun() && !connection.deadline) {
        SetDeadline(connection, ProcessClock().Now() + requestTicks_);
      }
      Rearm(id, connection);
      return;
  }
}

void DeviceListener::Reactor::Serve(std::uint64_t id, Connection& connection) {
  connection.served = true;
  connection.deadline.reset();
  workers_.Submit(connection.file.Process(), [this, id, &connection] { HandBack(id, AnswerRequests(connection)); });
}

DeviceListener::Reactor::Outcome DeviceListener::Reactor::AnswerRequests(Connection& connection) {
  DeviceFileConnection& file = connection.file;
  for (;;) {
    if (!file.AnswerRequest(openFile_)) {
      file.End();
      return Outcome::kEnded;
    }
    RequestReader::Progress progress = file.Reader().ReadFrom(file.Socket());
    // A program usually sends its next request at once: waiting for it here
    // spares handing the connection back and waking another thread for it.
    if (progress == RequestReader::Progress::kUnfinished && !file.Reader().HasBegun() &&
        workers_.Linger(file.Process(), file.Socket(), kNextRequestMilliseconds)) {
      progress = file.Reader().ReadFrom(file.Socket());
    }
    if (progress == RequestReader::Progress::kBroken) {
      file.End();
      return Outcome::kEnded;
    }
    if (progress == RequestReader::Progress::kUnfinished) return Outcome::kWaits;
  }
}

void DeviceListener::Reactor::Drop(std::uint64_t id, Connection& connection) {
  if (!connection.file.IsOpen()) {
    Remove(id);
    return;
  }
  connection.served = true;
  connection.deadline.reset();
  workers_.Submit(connection.file.Process(), [this, id, &connection] {
    connection.file.End();
    HandBack(id, Outcome::kEnded);
  });
}

void DeviceListener::Reactor::HandBack(std::uint64_t id, Outcome outcome) {
  {
    std::lock_guard guard(handedBackLock_);
    handedBackList_.emplace_back(id, outcome);
  }
  Signal(handedBack_.Get());
}

void DeviceListener::Reactor::TakeBack() {
  Drain(handedBack_.Get());
  std::vector<std::pair<std::uint64_t, Outcome>> handedBack;
  {
    std::lock_guard guard(handedBackLock_);
    handedBack.swap(handedBackList_);
  }
  for (const auto& [id, outcome] : handedBack) {
    if (outcome == Outcome::kEnded) {
      Remove(id);
      continue;
    }
    Connection& connection = *connections_.at(id);
    connection.served = false;
    if (connection.file.Reader().HasBegun()) SetDeadline(connection, ProcessClock().Now() + requestTicks_);
    Rearm(id, connection);
  }
}

void DeviceListener::Reactor::Expire() {
  alarm_.Clear();
  alarmAt_.reset();
  const Ticks now = ProcessClock().Now();
  if (resumeAt_ && *resumeAt_ <= now) Listen(true);
  std::vector<std::uint64_t> late;
  std::optional<Ticks> next = resumeAt_;
  for (const auto& [id, connection] : connections_) {
    if (connection->served || !connection->deadline) continue;
    if (*connection->deadline <= now) {
      late.push_back(id);
    } else if (!next || *connection->deadline < *next) {
      next = connection->deadline;
    }
  }
  for (const std::uint64_t id : late) Drop(id, *connections_.at(id));
  if (next) WakeAt(*next);
}

void DeviceListener::Reactor::Remove(std::uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, found->second->file.Socket(), nullptr);
  const auto own = perProcess_.find(found->second->file.Process());
  if (own != perProcess_.end() && --own->second == 0) perProcess_.erase(own);
  connections_.erase(found);
  if (resumeAt_) Listen(true);
}

void DeviceListener::Reactor::Rearm(std::uint64_t id, Connection& connection) {
  epoll_event watched{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.u64 = id}};
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, connection.file.Socket(), &watched) != 0) Drop(id, connection);
}

void DeviceListener::Reactor::SetDeadline(Connection& connection, Ticks deadline) {
  connection.deadline = deadline;
  WakeAt(deadline);
}

void DeviceListener::Reactor::WakeAt(Ticks when) {
  if (alarmAt_ && *alarmAt_ <= when) return;
  alarmAt_ = when;
  alarm_.Set(when);
}

void DeviceListener::Reactor::Listen(bool on) {
  epoll_event watched{on ? static_cast<std::uint32_t>(EPOLLIN) : 0u, {.u64 = kListenEvent}};
  epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, listen_.Get(), &watched);
  if (on) {
    resumeAt_.reset();
  } else {
    resumeAt_ = ProcessClock().Now() + kPauseWhenExhausted;
    WakeAt(*resumeAt_);
  }
}

std::unique_ptr<DeviceListener> DeviceListener::Start(const std::filesystem::path& socketPath, OpenFile openFile,
                                                      const DeviceListenerLimits& limits) {
  ListeningSocket listenSocket = ListeningSocket::Listen(socketPath);
  if (!listenSocket.IsValid()) return nullptr;
  std::unique_ptr<DeviceListener> listener(new DeviceListener(socketPath));
  try {
    listener->reactor_ = std::make_unique<Reactor>(std::move(listenSocket), std::move(openFile), limits);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "device listener: cannot serve %s: %s\n", socketPath.c_str(), error.what());
    return nullptr;
  }
  return listener;
}

DeviceListener::DeviceListener(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) {}

DeviceListener::~DeviceListener() = default;

}  // namespace platform::ipc
