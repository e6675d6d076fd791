// The real service program end to end: started as a process in a root of its
// own, asked over real HTTP, stopped through the runner.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HTTPServer/tests/ServedPort.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/services/ServiceControl.h"

// POSIX leaves this declaration to the program. Handing it to the child passes on the variables as
// they stand when it is started.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;

// The name the service is controlled and queried by, which differs from that of the program file.
constexpr char kName[] = "TessaroHTTPProxyService";

// The variable must be set before the tests run, as a path cannot be made from a null pointer.
fs::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// The program as a child process; killed if a test leaves it running.
class ServiceProcess {
 public:
  // The pointers in argv lead into the strings of `arguments`, so the program's path is inserted
  // before any are taken, and the vector stays unchanged until the child is started.
  explicit ServiceProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (BuildDir() / "HTTPServer" / "TessaroHTTPServer").string());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    // The null pointer marks the end of the arguments for posix_spawn.
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~ServiceProcess() {
    // After Wait the id is 0 and there is nothing left to end. The check matters because kill with
    // 0 would signal the test's own process group.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  // The exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once waited for, the id may be given to another process, so it is forgotten here.
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// A log that does not exist yet gives an empty text, so this can be called before the service has
// written anything.
std::string Log(const platform::ScopedTestRoot& root) {
  std::ifstream file(root.Path() / "logs" / "TessaroHTTPServer.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The port the service reports once it listens.
int WaitForPort(const platform::ScopedTestRoot& root, const ServiceProcess& process) {
  while (true) {
    const std::string log = Log(root);
    if (const std::optional<int> port = httpserver_testing::ServedPort(log)) {
      return *port;
    }
    // With WNOHANG the call returns 0 at once while the child is still running.
    EXPECT_EQ(waitpid(process.Pid(), nullptr, WNOHANG), 0) << "the service ended: " << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An empty bodyPart is found in every body, so such a row checks the status alone.
struct UrlCase {
  const char* method;
  const char* target;
  int status;
  const char* bodyPart;
};

TEST(ProgramTest, ServesTheUrlSpaceAndStopsCleanlyThroughTheRunner) {
  platform::ScopedTestRoot root;
  // Port 0 lets the system pick a free port, which is then read from the log. The variable is
  // needed only while the child is started, since the child gets its own copy; removing it
  // afterwards keeps it from later children.
  setenv("TESSARO_HTTP_PORT", "0", 1);
  ServiceProcess service({});
  unsetenv("TESSARO_HTTP_PORT");
  const int port = WaitForPort(root, service);

  const UrlCase table[] = {
      {"GET", "/servicetype", 200, "netiohost"},
      {"POST", "/servicetype", 405, "Method Not Allowed"},
      {"GET", "/supports_usb_update", 200, "yes"},
      {"GET", "/connected_devices", 200, "[]"},
      {"DELETE", "/connected_devices", 405, "Method Not Allowed"},
      {"GET", "/", 200, "Tessaro interfaces"},
      {"GET", "/index.html", 200, "quvo_avb_list.js"},
      {"GET", "/quvo_avb_list.js", 200, "/connected_devices"},
      {"GET", "/../../etc/passwd", 404, ""},
      {"GET", "/0001F2FFFE012345/datastore", 404, ""},
  };
  for (const UrlCase& wanted : table) {
    const auto answer = Exchange(port, std::string(wanted.method) + " " + wanted.target +
                                           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer.has_value()) << wanted.target;
    EXPECT_EQ(answer->status, wanted.status) << wanted.method << " " << wanted.target;
    EXPECT_NE(answer->body.find(wanted.bodyPart), std::string::npos) << wanted.target << ": " << answer->body;
  }
  EXPECT_TRUE(fs::exists(root.Path() / "Program Files" / "Quvo" / "Tessaro" / "www" / "quvo_avb_list.html"));

  const std::string servicectl = (BuildDir() / "platform" / "services" / "servicectl").string();
  // The runner must exit with 0, which is what makes std::system return 0 here. Asking before
  // stopping shows that the service still answers its controller after all the requests.
  EXPECT_EQ(std::system((servicectl + " " + kName + " interrogate > /dev/null").c_str()), 0);
  EXPECT_EQ(std::system((servicectl + " " + kName + " stop > /dev/null").c_str()), 0);
  // The history is read only after the process has ended, so that the final state is in it.
  EXPECT_EQ(service.Wait(), 0);

  const std::vector<SERVICE_STATUS> history = platform::services::StatusHistory(kName);
  std::vector<std::pair<DWORD, DWORD>> states;
  for (const SERVICE_STATUS& status : history) {
    states.emplace_back(status.dwCurrentState, status.dwCheckPoint);
  }
  // Pairs of state and checkpoint: the pending states carry 1 and then 2, the settled ones 0.
  // Comparing the whole list also catches a state that is repeated, missing or out of order.
  const std::vector<std::pair<DWORD, DWORD>> wanted = {
      {SERVICE_START_PENDING, 1}, {SERVICE_RUNNING, 0}, {SERVICE_STOP_PENDING, 2}, {SERVICE_STOPPED, 0}};
  EXPECT_EQ(states, wanted);
}

TEST(ProgramTest, StopsOnTerminationSignal) {
  platform::ScopedTestRoot root;
  ServiceProcess service({"--port", "0", "--www", (root.Path() / "pages").string()});
  // The port itself is not needed; waiting for it ensures that the signal meets a service that is
  // already serving.
  WaitForPort(root, service);
  kill(service.Pid(), SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  // The status can still be read after the process is gone, and must say stopped, just as after a
  // stop through the runner.
  EXPECT_EQ(platform::services::QueryStatus(kName)->dwCurrentState, SERVICE_STOPPED);
}

TEST(ProgramTest, APortAlreadyTakenEndsWithAnErrorAndANonZeroExit) {
  platform::ScopedTestRoot root;
  ServiceProcess first({"--port", "0"});
  const int port = WaitForPort(root, first);
  fs::remove(root.Path() / "logs" / "TessaroHTTPServer.log");
  // A second copy in another root, so only the port stands in its way.
  platform::ScopedTestRoot otherRoot;
  ServiceProcess second({"--port", std::to_string(port)});
  // Wait gives -1 for a process killed by a signal, so 1 means that the program ended by itself
  // with an error code.
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(Log(otherRoot).find("The web server cannot run on port " + std::to_string(port)), std::string::npos);
  kill(first.Pid(), SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

// Both ask for port 0, so they cannot collide over a port and the shared root is what they contend
// for. The first must still end with 0 afterwards, undisturbed by the refused copy.
TEST(ProgramTest, ASecondCopyInTheSameRootIsRefused) {
  platform::ScopedTestRoot root;
  ServiceProcess first({"--port", "0"});
  WaitForPort(root, first);
  ServiceProcess second({"--port", "0"});
  EXPECT_NE(second.Wait(), 0);
  kill(first.Pid(), SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

}  // namespace
