#pragma once
// Two computers on one link for tests and benchmarks, without a packet
// leaving the machine: two network namespaces joined by a veth pair with
// link-local addresses, and per computer a root folder, a system D-Bus of its
// own and an avahi-daemon on its end of the link. Programs of a computer run
// in its namespace with its bus; the test itself reaches a computer's network
// from a thread that joins its namespace.
//
// Needs root, iproute2, dbus-daemon and avahi-daemon. Under CI a missing one
// fails the test; elsewhere the test is skipped.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaro_testing {

// A child that writes its output, line by line, to a log file and can be
// waited for until a line holding a marker appears. Stopping sends SIGTERM,
// then SIGKILL after 5 s, and reaps it.
class WatchedProcess {
 public:
  using Clock = std::chrono::steady_clock;

  WatchedProcess(const std::vector<std::string>& command, const std::filesystem::path& log);
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // Whether a line holding `marker` has been written, waiting for it until
  // the process ends or `patience` runs out.
  bool WaitForLine(const std::string& marker, std::chrono::milliseconds patience = std::chrono::seconds(30));
  // How many lines it has written so far.
  std::size_t LineCount();
  // When the first line from index `from` on that starts with `prefix` and
  // holds `marker` arrived, waiting for it as WaitForLine does.
  std::optional<Clock::time_point> WaitForLineFrom(std::size_t from, const std::string& prefix,
                                                   const std::string& marker,
                                                   std::chrono::milliseconds patience = std::chrono::seconds(30));
  // Waits for it to end by itself; returns the exit code (-1 when killed or
  // not started).
  int Wait();
  // Returns the exit code (-1 when killed or not started).
  int Stop();
  pid_t Pid() const { return pid_; }

 private:
  void Drain(int output);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::mutex mutex_;  // guards lines_ and ended_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> arrivals_;
  bool ended_ = false;
  std::filesystem::path log_;
  std::thread drain_;
};

// Runs a command to its end; returns its exit code.
int RunCommand(const std::vector<std::string>& command);

// One computer: its namespace, link end, root, bus and mDNS daemon.
class NetworkHost {
 public:
  NetworkHost(std::string label, std::string hostName, std::string address, std::filesystem::path root);
  ~NetworkHost();

  const std::string& HostName() const { return hostName_; }
  // The name other computers reach it by: "<host name>.local".
  std::string LocalName() const { return hostName_ + ".local"; }
  const std::string& Namespace() const { return namespace_; }
  const std::string& Link() const { return link_; }
  const std::string& Address() const { return address_; }
  const std::filesystem::path& Root() const { return root_; }
  std::string BusAddress() const;

  // `command` run in this computer's namespace with its bus and root.
  std::vector<std::string> InNamespace(const std::vector<std::string>& command) const;

  bool StartBus();
  bool StartDaemon();
  void StopDaemon();

 private:
  std::string hostName_;
  std::string namespace_;
  std::string link_;
  std::string address_;
  std::filesystem::path root_;
  std::unique_ptr<WatchedProcess> bus_;
  std::unique_ptr<WatchedProcess> daemon_;
};

class NetworkHosts {
 public:
  // For a program that may be stopped while it builds the hosts or uses them,
  // when its destructors will not run: the undoing, handed over before
  // anything is made. It deletes what was made so far (the namespaces, the
  // link, the hosts' folder), holds no reference to the hosts, and once it has
  // run nothing more is made. Their processes are to have ended first.
  using UndoHandOver = std::function<void(std::function<void()> undo)>;

  // Builds both computers; with `startDaemons` false the mDNS daemons are
  // left for the test to start.
  explicit NetworkHosts(bool startDaemons = true, const UndoHandOver& handOver = {});
  // Stops the daemons and buses and deletes the namespaces (and the link).
  ~NetworkHosts();
  NetworkHosts(const NetworkHosts&) = delete;
  NetworkHosts& operator=(const NetworkHosts&) = delete;

  // Whether everything came up; the reason is in Problem().
  bool Ready() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  NetworkHost& A() { return *a_; }
  NetworkHost& B() { return *b_; }

 private:
  struct Made;
  // Takes one step of the building unless a step failed or the hosts were
  // undone; false (the reason in Problem()) when it was not taken or failed.
  bool Make(const std::function<bool()>& step, const std::string& failure);
  bool Make(const std::vector<std::string>& command);

  std::shared_ptr<Made> made_;
  std::unique_ptr<NetworkHost> a_;
  std::unique_ptr<NetworkHost> b_;
  std::string problem_;
};

// What is missing to run two hosts here (empty when nothing is).
std::string MissingNetworkPrerequisite();
// Under CI a missing prerequisite is a failure, elsewhere a skip.
bool UnderCI();

// The network namespaces, and link ends in the machine's own network, of
// the hosts process `pid` built that still exist.
std::vector<std::string> NetworkLeftOverBy(pid_t pid);

// Runs `function` on a thread that has joined `host`'s network namespace;
// false when the thread could not join it.
bool InNetworkOf(const NetworkHost& host, const std::function<void()>& function);

}  // namespace tessaro_testing
