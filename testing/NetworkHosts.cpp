/*
 * Builds two hosts as network namespaces joined by a veth pair and runs a bus and an mDNS daemon
 * for each. The building is a chain of steps under one lock: the first failure is kept as the
 * problem and the later steps do nothing. The names of what is made live in a shared record, so
 * the undoing can run from the destructor or from a caller that outlives it. Long-running programs
 * are children whose output a thread logs and stamps, and a start counts as done when an expected
 * line appears. Processes have to end before the namespaces and folders are removed.
 */
#include "testing/NetworkHosts.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaro_testing {

namespace fs = std::filesystem;

namespace {

constexpr int kStopPatienceMilliseconds = 5000;
// A host's namespace and link end are these followed by its label.
constexpr char kNamespacePrefix[] = "tessaro-";
// Linux allows 15 characters for a link name. With a seven-digit process id, "tsv4194304n1a" takes
// 13, so a longer prefix or label soon makes the link impossible to create.
constexpr char kLinkPrefix[] = "tsv";

// The pointers lead into the strings of `command`, which must stay alive and unchanged until the
// exec. The null at the end is what execvp stops at.
std::vector<char*> Argv(std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Looks in each folder of PATH and then in the two system folders, where daemons are often
// installed. Empty entries, as in "/bin::/usr/bin", are skipped.
bool ProgramFound(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start && access((path.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Any user may own any name and talk to anyone: the bus serves one test.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    // Goes on behind the inserted value, so a value that holds the placeholder itself is not
    // replaced again.
    at += value.size();
  }
  return text;
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

WatchedProcess::WatchedProcess(const std::vector<std::string>& command, const fs::path& log) : log_(log) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return;
  }
  // The words and pointers are made before the fork: another thread may hold the allocator's lock
  // at that moment, and the child must not need it.
  std::vector<std::string> words = command;
  std::vector<char*> argv = Argv(words);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Only the child, and what it starts, may hold the write end, or Drain would never see the
  // output end.
  close(output[1]);
  if (pid_ < 0) {
    close(output[0]);
    return;
  }
  drain_ = std::thread([this, fd = output[0]] { Drain(fd); });
}

WatchedProcess::~WatchedProcess() { Stop(); }

// Runs on the drain thread and owns `output`, which closes with the stream. getline grows its
// buffer, so a line of any length stays one entry.
void WatchedProcess::Drain(int output) {
  FILE* lines = fdopen(output, "r");
  std::ofstream log(log_, std::ios::app);
  char* line = nullptr;
  std::size_t capacity = 0;
  while (lines && getline(&line, &capacity, lines) > 0) {
    log << line << std::flush;
    std::lock_guard<std::mutex> lock(mutex_);
    // The line and its arrival are added under one lock, so the same index finds both in
    // WaitForLineFrom.
    lines_.emplace_back(line);
    arrivals_.push_back(Clock::now());
    changed_.notify_all();
  }
  std::free(line);
  if (lines) {
    std::fclose(lines);
  }
  // Set even when the stream could not be opened, so that waiting callers return instead of using
  // up their patience.
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool WatchedProcess::WaitForLine(const std::string& marker, std::chrono::milliseconds patience) {
  return WaitForLineFrom(0, "", marker, patience).has_value();
}

std::size_t WatchedProcess::LineCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::optional<WatchedProcess::Clock::time_point> WatchedProcess::WaitForLineFrom(std::size_t from,
                                                                                 const std::string& prefix,
                                                                                 const std::string& marker,
                                                                                 std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Kept across wake-ups, so each line is checked once. New lines are looked at before ended_, so
  // a marker in the last line is still found after the output has ended. An empty prefix fits
  // every line.
  std::size_t checked = from;
  std::optional<Clock::time_point> found;
  changed_.wait_for(lock, patience, [&] {
    for (; checked < lines_.size() && !found; ++checked) {
      if (lines_[checked].rfind(prefix, 0) == 0 && lines_[checked].find(marker) != std::string::npos) {
        found = arrivals_[checked];
      }
    }
    return found || ended_;
  });
  return found;
}

// Waits without a limit. Once the child is reaped pid_ is -1, so Stop sends no signal and only
// joins the drain thread and returns the code.
int WatchedProcess::Wait() {
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return Stop();
}

int WatchedProcess::Stop() {
  if (pid_ > 0) {
    // The handle becomes readable when the process ends, which gives a wait with a time limit that
    // does not reap it. Without a handle there is nothing to wait on, and SIGKILL follows at once.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, SIGTERM);
    pollfd ended = {handle, POLLIN, 0};
    if (handle < 0 || poll(&ended, 1, kStopPatienceMilliseconds) <= 0) {
      kill(pid_, SIGKILL);
    }
    if (handle >= 0) {
      close(handle);
    }
    int status = 0;
    // A process ended by a signal has no exit code, so exitCode_ keeps its -1.
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
      exitCode_ = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  // The process is gone by now, so its end of the pipe is closed. After the join lines_ and the
  // log are complete; a second Stop skips both parts and returns the same code.
  if (drain_.joinable()) {
    drain_.join();
  }
  return exitCode_;
}

// Returns -1 when the fork fails or a signal ends the command, and 127 when it can't be executed.
// The command writes to the test's own output.
int RunCommand(const std::vector<std::string>& command) {
  std::vector<std::string> words = command;
  std::vector<char*> argv = Argv(words);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

NetworkHost::NetworkHost(std::string label, std::string hostName, std::string address, fs::path root)
    : hostName_(std::move(hostName)),
      namespace_(kNamespacePrefix + label),
      link_(kLinkPrefix + label),
      address_(std::move(address)),
      root_(std::move(root)) {
  fs::create_directories(root_);
}

// The daemon is a client of the bus, so it goes first.
NetworkHost::~NetworkHost() {
  daemon_.reset();
  bus_.reset();
}

std::string NetworkHost::BusAddress() const { return "unix:path=" + (root_ / "system_bus_socket").string(); }

// ip, env and the command replace one another by exec in the same process, so a signal to the
// started pid reaches the command itself.
std::vector<std::string> NetworkHost::InNamespace(const std::vector<std::string>& command) const {
  std::vector<std::string> line = {"ip",
                                   "netns",
                                   "exec",
                                   namespace_,
                                   "env",
                                   "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress(),
                                   "TESSARO_ROOT=" + root_.string()};
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

// The bus runs outside the namespace: its socket is a path in the file system, which programs in
// the namespace reach just the same. It prints its address once it listens, and that line is
// awaited.
bool NetworkHost::StartBus() {
  const fs::path config = root_ / "system-bus.conf";
  WriteFile(config, Replaced(kBusConfig, "@SOCKET@", (root_ / "system_bus_socket").string()));
  bus_ = std::make_unique<WatchedProcess>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()},
      root_ / "dbus-daemon.log");
  return bus_->WaitForLine("unix:");
}

// Needs StartBus first, as the daemon connects to that bus. `ip netns exec` gives the command its
// own view of mounts, so the tmpfs hides the run folder from this daemon alone. The second "sh"
// fills $0, and the words after it become "$@".
bool NetworkHost::StartDaemon() {
  const fs::path config = root_ / "avahi-daemon.conf";
  WriteFile(config, "[server]\nhost-name=" + hostName_ + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + link_ +
                        "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                        "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
  // Each daemon keeps its pid file and socket in a run folder of its own.
  daemon_ = std::make_unique<WatchedProcess>(
      InNamespace({"sh", "-c", "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec \"$@\"",
                   "sh", "avahi-daemon", "-f", config.string(), "--no-drop-root", "--no-chroot", "--no-rlimits"}),
      root_ / "avahi-daemon.log");
  return daemon_->WaitForLine("Server startup complete");
}

void NetworkHost::StopDaemon() { daemon_.reset(); }

std::string MissingNetworkPrerequisite() {
  if (geteuid() != 0) {
    return "root (network namespaces)";
  }
  for (const char* program : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish", "avahi-browse"}) {
    if (!ProgramFound(program)) {
      return program;
    }
  }
  return {};
}

// The "n" closes the process id: for process 12 the prefix "tessaro-12n" does not match
// "tessaro-123n1a" of process 123.
std::vector<std::string> NetworkLeftOverBy(pid_t pid) {
  // Every host's label begins with its process's; see NetworkHosts.
  const std::string label = std::to_string(pid) + "n";
  std::vector<std::string> left;
  for (const auto& [folder, prefix] : {std::pair<fs::path, std::string>{"/run/netns", kNamespacePrefix + label},
                                       std::pair<fs::path, std::string>{"/sys/class/net", kLinkPrefix + label}}) {
    std::error_code unreadable;
    // With the error code, a folder that does not exist counts as empty instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, unreadable)) {
      const std::string name = entry.path().filename();
      if (name.starts_with(prefix)) left.push_back(name);
    }
  }
  return left;
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "false";
}

// What the building made so far, shared with its undoing; steps and the
// undoing take turns under the lock. A step stopped halfway may have made its
// namespace: the names are kept from before each step, and the undoing
// deletes what exists of them. It starts no program: a stop under way ends
// every program the process starts meanwhile.
struct NetworkHosts::Made {
  std::mutex lock;
  bool undone = false;
  fs::path folder;
  std::vector<std::string> namespaces;

  // Both the destructor and the handed-over function may call this; the second call does nothing.
  // It waits for a step under way, and later steps see `undone` and are not taken.
  void Undo() {
    std::lock_guard guard(lock);
    if (undone) return;
    undone = true;
    // As "ip netns del" does; the link goes with its namespaces.
    for (const std::string& name : namespaces) {
      const std::string path = "/run/netns/" + name;
      // The name is a file with the namespace mounted on it, and it can't be unlinked while that
      // mount stands. For a name never made, both calls fail without effect.
      umount2(path.c_str(), MNT_DETACH);
      unlink(path.c_str());
    }
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

// A step must not call Make itself, since the lock is not recursive. Callers may ignore the
// result: after a failure the remaining steps are skipped and the first reason stays.
bool NetworkHosts::Make(const std::function<bool()>& step, const std::string& failure) {
  if (!problem_.empty()) return false;
  std::lock_guard guard(made_->lock);
  if (made_->undone) {
    problem_ = "stopped while the hosts were being made";
  } else if (!step()) {
    problem_ = failure;
  }
  return problem_.empty();
}

// The message quotes the first four words, so a command needs at least that many, as in "failed:
// ip link add tsv42n1a".
bool NetworkHosts::Make(const std::vector<std::string>& command) {
  return Make([&] { return RunCommand(command) == 0; },
              "failed: " + command[0] + " " + command[1] + " " + command[2] + " " + command[3]);
}

NetworkHosts::NetworkHosts(bool startDaemons, const UndoHandOver& handOver) : made_(std::make_shared<Made>()) {
  if (const std::string missing = MissingNetworkPrerequisite(); !missing.empty()) {
    problem_ = "missing " + missing;
    // Both hosts stay null here, so A() and B() may be used only once Ready() is true.
    return;
  }
  static int made = 0;
  // Process 4321 gets "4321n1" for its first pair and "4321n2" for the next, so pairs alive
  // together do not collide. The hosts add "a" and "b".
  const std::string label = std::to_string(getpid()) + "n" + std::to_string(++made);
  made_->folder = fs::temp_directory_path() / ("tessaro-net-" + label);
  // The function holds its own share of the record, so it still works after this object is gone.
  if (handOver) handOver([made = made_] { made->Undo(); });
  // The hosts make their folders.
  const bool begun = Make(
      [&] {
        a_ = std::make_unique<NetworkHost>(label + "a", "tessaro-a", "169.254.10.1", made_->folder / "a");
        b_ = std::make_unique<NetworkHost>(label + "b", "tessaro-b", "169.254.10.2", made_->folder / "b");
        return true;
      },
      "");
  if (!begun) return;
  for (NetworkHost* host : {a_.get(), b_.get()}) {
    Make(
        [&] {
          // Noted before the command runs, so a namespace is known to the undoing even if the
          // process is stopped in the middle of the step.
          made_->namespaces.push_back(host->Namespace());
          return RunCommand({"ip", "netns", "add", host->Namespace()}) == 0;
        },
        "failed: ip netns add " + host->Namespace());
  }
  // Made in the namespaces, never in the machine's own.
  Make({"ip", "link", "add", a_->Link(), "netns", a_->Namespace(), "type", "veth", "peer", "name", b_->Link(), "netns",
        b_->Namespace()});
  for (NetworkHost* host : {a_.get(), b_.get()}) {
    // Loopback keeps IPv6: local programs (a browser's driver) expect it.
    Make({"ip", "netns", "exec", host->Namespace(), "sysctl", "-qw",
          "net.ipv6.conf." + host->Link() + ".disable_ipv6=1"});
    Make({"ip", "-n", host->Namespace(), "link", "set", "lo", "up"});
    Make({"ip", "-n", host->Namespace(), "addr", "add", host->Address() + "/16", "dev", host->Link()});
    Make({"ip", "-n", host->Namespace(), "link", "set", host->Link(), "up"});
  }
  // A loop of its own, because a veth end has a carrier only when both ends are up; the daemons
  // start on a working link.
  for (NetworkHost* host : {a_.get(), b_.get()}) {
    Make([&] { return host->StartBus(); }, "the system bus of " + host->HostName() + " did not start");
    if (startDaemons) {
      Make([&] { return host->StartDaemon(); }, "the mDNS daemon of " + host->HostName() + " did not start");
    }
  }
}

NetworkHosts::~NetworkHosts() {
  // The hosts stop their processes before the undoing: a running process would keep its namespace
  // alive and could still write into the folder being deleted.
  a_.reset();
  b_.reset();
  made_->Undo();
}

// setns moves only the calling thread, so the caller's network stays as it was. Sockets that
// `function` opens remain in the host's network after the thread ends. An exception must not leave
// `function`, as it would end the whole program.
bool InNetworkOf(const NetworkHost& host, const std::function<void()>& function) {
  bool joined = false;
  std::thread inside([&] {
    const int handle = open(("/run/netns/" + host.Namespace()).c_str(), O_RDONLY | O_CLOEXEC);
    joined = handle >= 0 && setns(handle, CLONE_NEWNET) == 0;
    if (handle >= 0) {
      close(handle);
    }
    if (joined) {
      function();
    }
  });
  inside.join();
  return joined;
}

}  // namespace tessaro_testing
