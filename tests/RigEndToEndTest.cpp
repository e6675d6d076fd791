// The rig as a user starts it (scripts/rig): one rig per root, services that
// come back when they die, a kernel host whose end ends the rig, and Ctrl-C
// that leaves no process behind.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/RigProcess.h"

namespace {

using tessaro_testing::ChildProcess;
using tessaro_testing::FreePort;

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
std::filesystem::path RigScript() { return std::filesystem::path(std::getenv("TESSARO_SOURCE_DIR")) / "scripts/rig"; }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A socket listening on a port of its own (the kernel picks it).
class ListeningPort {
 public:
  ListeningPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays zero in the zeroed address, which asks the kernel for a free one; getsockname
    // after bind then tells which it gave.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ListeningPort() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Whether the process has ended (a zombie has).
bool HasEnded(pid_t pid) {
  // No stat file means the process is gone and reaped. Otherwise the state letter stands two
  // characters after the bracket that closes the command name: in "123 (bash) S 1" the bracket is
  // at 9 and the S at 11.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.find(") ");
  return state != std::string::npos && (line[state + 2] == 'Z' || line[state + 2] == 'X');
}

// One scripts/rig run with its output in a file, with the PCI Express interface alone.
class Rig : public tessaro_testing::RigProcess {
 public:
  Rig(const std::filesystem::path& root, int port, const std::string& name = "rig")
      : RigProcess(root, port, {"pcie"}, name) {}
};

// The pid of the `start`th start of a service the rig names.
pid_t ServicePid(Rig& rig, const std::string& name, int start = 1,
                 std::chrono::milliseconds within = std::chrono::seconds(60)) {
  const std::string text = "rig: " + name + " started (pid ";
  // Starts count from 1 and the list from 0, so start 2 reads element 1. A start not seen in time
  // gives 0, which callers must check before using it as a pid: kill with 0 signals the caller's
  // own process group.
  if (!rig.WaitFor(text, start, within)) return 0;
  return std::atoi(rig.Occurrences(text)[start - 1].c_str());
}

pid_t KernelHostPid(const std::filesystem::path& root) {
  return std::atoi(ReadWhole(root / "kernelhost.lock").c_str());
}

class TheRig : public ::testing::Test {
 protected:
  // A fresh root for each test, which outlives the rigs declared inside the test body, so it is
  // there until they are gone.
  platform::ScopedTestRoot root_;
};

TEST_F(TheRig, ASecondRigOnAHeldRootRefusesAndTheFirstStillAnswers) {
  Rig first(root_.Path(), FreePort());
  ASSERT_TRUE(first.WaitFor("Stop with Ctrl-C")) << first.Output();
  // A port of its own leaves the held root as the only reason to refuse.
  Rig second(root_.Path(), FreePort(), "second");
  EXPECT_EQ(second.Process().Wait(), 3) << second.Output();
  EXPECT_NE(second.Output().find("the root " + root_.Path().string() + " is in use by a running rig (kernel host pid " +
                                 std::to_string(KernelHostPid(root_.Path())) + ")"),
            std::string::npos)
      << second.Output();

  const auto listed = root_.Path() / "list.out";
  // The list is asked of the first rig's root after the refusal, so it shows that the refused
  // start has not disturbed the host there.
  ChildProcess control(BuildDir() / "kernelhost/kernelhost-ctl", {"--root", root_.Path().string(), "list"}, listed);
  EXPECT_EQ(control.Wait(), 0);
  EXPECT_EQ(ReadWhole(listed),
            "slot  identifier        model                   bus\n"
            "1     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n");
  // Sent to the rig's process alone, unlike Ctrl-C in a terminal, which reaches the whole
  // foreground group; the rig has to end its children itself.
  kill(first.Process().Pid(), SIGINT);
  EXPECT_EQ(first.Process().Wait(), 0) << first.Output();
}

TEST_F(TheRig, KilledServicesComeBackAndCtrlCLeavesNoProcess) {
  const int port = FreePort();
  Rig rig(root_.Path(), port);
  ASSERT_TRUE(rig.WaitFor("Control pages: http://127.0.0.1:" + std::to_string(port) + "/")) << rig.Output();
  std::vector<pid_t> started = {KernelHostPid(root_.Path())};
  for (const std::string name : {"TessaroService", "TessaroHTTPServer"}) {
    const pid_t first = ServicePid(rig, name);
    ASSERT_GT(first, 0) << rig.Output();
    started.push_back(first);
    kill(first, SIGKILL);
    EXPECT_TRUE(rig.WaitFor("rig: " + name + " was killed by signal KILL; starting it again in 1 s")) << rig.Output();
    // The rig announces a pause of 1 s before the second start, so 2 s leaves one for the restart
    // itself.
    const pid_t again = ServicePid(rig, name, 2, std::chrono::seconds(2));
    EXPECT_GT(again, 0) << name << " was not started again within 2 s\n" << rig.Output();
    started.push_back(again);
  }
  kill(rig.Process().Pid(), SIGINT);
  // The rig is waited for first: its children count as survivors only once it has ended.
  EXPECT_EQ(rig.Process().Wait(), 0) << rig.Output();
  for (pid_t pid : started) EXPECT_TRUE(HasEnded(pid)) << "pid " << pid << " survived\n" << rig.Output();
}

TEST_F(TheRig, AKernelHostThatDiesStopsTheRigWithItsStatus) {
  Rig rig(root_.Path(), FreePort());
  // Both pids are taken before the host is killed, to be looked up once the rig has ended.
  const pid_t settings = ServicePid(rig, "TessaroService");
  const pid_t web = ServicePid(rig, "TessaroHTTPServer");
  ASSERT_TRUE(settings > 0 && web > 0) << rig.Output();
  kill(KernelHostPid(root_.Path()), SIGKILL);
  // A shell reports death by a signal as 128 plus its number: 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(rig.Process().Wait(), 128 + SIGKILL) << rig.Output();
  EXPECT_NE(rig.Output().find("rig: the kernel host was killed by signal KILL; stopping the rig"), std::string::npos)
      << rig.Output();
  EXPECT_TRUE(HasEnded(settings) && HasEnded(web)) << rig.Output();
}

TEST_F(TheRig, RefusesBadArgumentsAndATakenPortBeforeStartingAnything) {
  // Listens until the test ends, so its port is still taken when the last case runs.
  ListeningPort taken;
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // Exit status 2 is for arguments that are wrong in themselves, 1 for a valid port that another
  // socket holds.
  const Case cases[] = {
      {{"--port", "abc"}, 2, "rig: --port takes 1 to 65535, not 'abc'"},
      {{"--port", "70000"}, 2, "rig: --port takes 1 to 65535, not '70000'"},
      {{"--frobnicate"}, 2, "rig: unknown option --frobnicate"},
      {{"--root"}, 2, "rig: --root needs a folder"},
      {{"--port", std::to_string(taken.Port())}, 1, "rig: port " + std::to_string(taken.Port()) + " is taken"},
  };
  for (const Case& c : cases) {
    // bash gets the script as its first argument; the case's own options come last, so the bare
    // --root has no value after it.
    std::vector<std::string> arguments = {RigScript().string(), "--build", BuildDir().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto output = root_.Path() / "refused.out";
    ChildProcess rig("/bin/bash", arguments, output);
    EXPECT_EQ(rig.Wait(), c.exitCode) << c.arguments.front() << "\n" << ReadWhole(output);
    EXPECT_NE(ReadWhole(output).find(c.message), std::string::npos) << ReadWhole(output);
  }
  EXPECT_FALSE(std::filesystem::exists(root_.Path() / "kernelhost.lock")) << "nothing started";
}

}  // namespace
