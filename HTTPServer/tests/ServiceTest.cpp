// The web server service under the service runner, in this process.

#include "HTTPServer/HTTPSvc.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "HTTPServer/tests/AppTesting.h"
#include "HTTPServer/tests/ServedPort.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/registry/RegistryStore.h"
#include "platform/services/ServiceControl.h"
#include "testing/FolderEvents.h"

namespace {

using platform::services::QueryStatus;
using platform::services::SendControl;
using platform::services::StatusHistory;

// The status file, the status queries and the controls are all looked up under this name, so it
// must equal the one the service runs under.
constexpr char kName[] = "TessaroHTTPProxyService";
// Real time a test waits for the service's threads; never reached when the code is right.
constexpr std::chrono::seconds kPatience{10};

// Run blocks until the service ends, so it gets a thread of its own, and the test watches from
// outside through the status file, the captured log and a loopback connection. Members are
// destroyed in reverse order: the runner and the service go before the clients, devices, log and
// root they use.
class ServiceTest : public ::testing::Test {
 protected:
  // Runs the service on a runner thread, as the program's main thread would.
  void Start(int port) {
    // With port 0 the system picks a free port, which ServedPort then has to read from the log.
    service = std::make_unique<HTTPSvc>(HTTPServerSettings{port, (root.Path() / "www").string()},
                                        std::filesystem::path(), devices, clients);
    runner = std::thread([this] { service->Run(); });
  }
  // A test that failed half-way leaves no runner behind.
  void TearDown() override {
    // False when the test joined the runner itself or never started it. Destroying a thread that
    // is still joinable would end the whole test program.
    if (runner.joinable()) {
      SendControl(kName, SERVICE_CONTROL_STOP);
      runner.join();
    }
  }
  // The runner appends each status to its file in the root's services folder.
  bool WaitForState(DWORD state) {
    const std::filesystem::path folder = platform::services::StatusFilePath(kName).parent_path();
    // The runner may not have written a status yet, and the folder must exist before it can be
    // watched.
    std::filesystem::create_directories(folder);
    FolderEvents statuses(folder);
    // There is no status before the first one is written, hence the check before the dereference.
    // Only the latest state is compared, so wait for states the service stays in: one it passes
    // through quickly can be missed.
    return statuses.WaitUntil([&] { return QueryStatus(kName) && QueryStatus(kName)->dwCurrentState == state; },
                              kPatience);
  }
  bool WaitForServing() { return log.WaitFor("Serving port", kPatience); }
  // Gives 0 while the log names no port, so call it after WaitForServing.
  int ServedPort() { return httpserver_testing::ServedPort(log.Text()).value_or(0); }

  platform::ScopedTestRoot root;
  platform::DebugOutputCapture log;
  httpserver_testing::ScriptedDevices devices;
  httpserver_testing::InProcessClients clients;
  std::unique_ptr<HTTPSvc> service;
  std::thread runner;
};

TEST_F(ServiceTest, RunsServesAnswersControlsAndStopsWithItsStatusSequence) {
  Start(0);
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WaitForServing());
  const auto answer = platform::httpapi::testing::Exchange(
      ServedPort(), "GET /servicetype HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "netiohost");

  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_INTERROGATE), 0u);
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_PAUSE), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_DEVICEEVENT), 0u);
  // Pause is control 2 and a device event is control 11: the refused pause is logged, the accepted
  // device event must not be.
  EXPECT_NE(log.Text().find("Service::ServiceControl 2\n"), std::string::npos);
  EXPECT_EQ(log.Text().find("Service::ServiceControl 11\n"), std::string::npos);

  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
  // The exit code and the full history are settled only once Run has returned.
  runner.join();
  EXPECT_EQ(service->ExitCode(), 0u);

  const std::vector<SERVICE_STATUS> history = StatusHistory(kName);
  // Exactly four entries also shows that the interrogate, the pause and the device event added no
  // status of their own.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(history[0].dwWaitHint, 3000u);
  EXPECT_EQ(history[0].dwControlsAccepted, 0u);
  EXPECT_EQ(history[1].dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(history[1].dwCheckPoint, 0u);
  EXPECT_EQ(history[1].dwControlsAccepted, SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_STOP);
  EXPECT_EQ(history[2].dwCurrentState, SERVICE_STOP_PENDING);
  // Running reports checkpoint 0 but does not restart the count: if the start was at 1, the stop
  // is at 2.
  EXPECT_EQ(history[2].dwCheckPoint, history[0].dwCheckPoint + 1);
  EXPECT_EQ(history[3].dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(history[3].dwWin32ExitCode, 0u);
}

TEST_F(ServiceTest, AStopEndsTheRequestsHeldByLongPolls) {
  // Time stands still, so only the stop can end the held request.
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock(clock);
  Start(0);
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WaitForServing());
  // The port is read here and captured by value, so the other thread does not touch the fixture.
  auto held = std::async(std::launch::async, [port = ServedPort()] {
    return platform::httpapi::testing::Exchange(
        port, "GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: 1\r\nConnection: close\r\n\r\n");
  });
  clock.WaitForSleepers(2);  // the application's idle loop and the held request
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
  runner.join();
  // Answered with the list, or cut when the server stopped first: never held on.
  const auto answer = held.get();
  if (answer) {
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "[]");
  }
}

TEST_F(ServiceTest, APortAlreadyTakenEndsTheServiceWithALoggedError) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  // The address was bound with port 0, so the number the system chose has to be read back.
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  Start(port);
  // No stop is sent: Run has to return by itself, or this join hangs.
  runner.join();
  close(taken);
  EXPECT_NE(service->ExitCode(), 0u);
  EXPECT_NE(log.Text().find("The web server cannot run on port " + std::to_string(port)), std::string::npos);
  ASSERT_TRUE(QueryStatus(kName).has_value());
  EXPECT_EQ(QueryStatus(kName)->dwCurrentState, SERVICE_STOPPED);
  EXPECT_NE(QueryStatus(kName)->dwWin32ExitCode, 0u);
}

}  // namespace
