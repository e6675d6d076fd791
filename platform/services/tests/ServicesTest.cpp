/*
 * Runs a real dispatcher with a small service inside the test process and drives it from the
 * test's thread, over the control socket, with a signal and through the registry. The service
 * notes each control in a shared object whose condition variable tells the test when to look. Each
 * test of the fixture starts with the service running in a root of the test's own and leaves no
 * dispatcher thread behind.
 */
#include "platform/services/Services.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/services/ServiceControl.h"
#include "platform/win32/Errors.h"

namespace {

using platform::services::QueryStatus;
using platform::services::SendControl;

// The same name twice: narrow for the control functions, wide and writable for the service table.
constexpr char kName[] = "RunnerTestService";
WCHAR gName[] = u"RunnerTestService";

// Real time a test waits for the runner's threads; never reached when the code is right.
constexpr std::chrono::seconds kPatience{10};

// A service that reports RUNNING, notes every control and stops on the stop control.
struct TestService {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<DWORD, DWORD>> controls;
  bool running = false;
  bool stop = false;
  SERVICE_STATUS_HANDLE handle = nullptr;
  HDEVNOTIFY devices = nullptr;

  void Report(DWORD state) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(handle, &status);
  }
} gService;

// Runs on the dispatcher's thread, while ServiceMain waits on the service's own, hence the lock.
// The return value is what SendControl gets back.
DWORD Handler(DWORD control, DWORD eventType, void*, void* context) {
  auto* service = static_cast<TestService*>(context);
  std::lock_guard lock(service->mutex);
  service->controls.emplace_back(control, eventType);
  service->changed.notify_all();
  if (control == SERVICE_CONTROL_STOP) {
    service->stop = true;
    return 0;
  }
  return control == SERVICE_CONTROL_INTERROGATE || control == SERVICE_CONTROL_DEVICEEVENT ? 0
                                                                                          : ERROR_CALL_NOT_IMPLEMENTED;
}

// Registers the handler and the device watch and reports RUNNING before it sets the running flag,
// so a test that has seen the flag can rely on all three.
void ServiceMain(DWORD, WCHAR**) {
  gService.handle = RegisterServiceCtrlHandlerExW(gName, Handler, &gService);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  gService.devices = RegisterDeviceNotificationW(gService.handle, &filter,
                                                 DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  gService.Report(SERVICE_RUNNING);
  std::unique_lock lock(gService.mutex);
  gService.running = true;
  gService.changed.notify_all();
  // The condition is tested before waiting, so a stop that came earlier is not missed.
  gService.changed.wait(lock, [] { return gService.stop; });
  lock.unlock();
  UnregisterDeviceNotification(gService.devices);
  gService.Report(SERVICE_STOPPED);
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gService is one object for all tests, so what the previous service left in it has to go
    // before the next one starts.
    gService.controls.clear();
    gService.running = false;
    gService.stop = false;
    // The dispatcher call returns only when the service has ended, so it needs a thread of its
    // own.
    dispatcher = std::thread([this] {
      SERVICE_TABLE_ENTRYW table[] = {{gName, ServiceMain}, {nullptr, nullptr}};
      dispatched = StartServiceCtrlDispatcherW(table);
    });
    {
      std::unique_lock lock(gService.mutex);
      ASSERT_TRUE(gService.changed.wait_for(lock, kPatience, [] { return gService.running; }))
          << "the service never reported running";
    }
    // With no status at all, the zeroed default has state 0, which is not RUNNING, so the check
    // fails instead of reading an empty optional.
    ASSERT_EQ(QueryStatus(kName).value_or(SERVICE_STATUS{}).dwCurrentState, SERVICE_RUNNING);
  }
  void TearDown() override {
    // Tests that end the service themselves have already joined. For the others the stop control
    // lets ServiceMain return, without which the join would wait forever.
    if (dispatcher.joinable()) {
      SendControl(kName, SERVICE_CONTROL_STOP);
      dispatcher.join();
    }
  }
  bool WaitForControls(std::size_t count) {
    std::unique_lock lock(gService.mutex);
    return gService.changed.wait_for(lock, kPatience, [&] { return gService.controls.size() >= count; });
  }

  platform::ScopedTestRoot root;
  // Declared after the root, so it is destroyed before it.
  std::thread dispatcher;
  BOOL dispatched = FALSE;
};

TEST_F(ServicesTest, ControlsFromTheSocketReachTheHandlerAndItsAnswerComesBack) {
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_INTERROGATE), 0u);
  // The test handler does not implement pause; its 120 has to come back unchanged, as distinct
  // from no answer at all.
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_PAUSE), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
  dispatcher.join();
  EXPECT_TRUE(dispatched);
  EXPECT_EQ(QueryStatus(kName)->dwCurrentState, SERVICE_STOPPED);
  // The runner removed its socket on the way out, so there is nothing left to connect to.
  EXPECT_FALSE(SendControl(kName, SERVICE_CONTROL_INTERROGATE).has_value());
}

TEST_F(ServicesTest, AStopSignalBecomesTheStopControl) {
  // Sent to the dispatcher's thread, which has SIGTERM blocked: the signal stays pending there
  // until that thread reads it from its signalfd.
  pthread_kill(dispatcher.native_handle(), SIGTERM);
  dispatcher.join();
  // Read without the lock, since the join leaves no thread that could still add a control.
  ASSERT_EQ(gService.controls.size(), 1u);
  EXPECT_EQ(gService.controls[0].first, SERVICE_CONTROL_STOP);
}

TEST_F(ServicesTest, AChangeOfTheDeviceEnumerationKeyIsADeviceEvent) {
  platform::registry::RegistryStore store;
  store.CreateKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001\\1");
  // Waits for the first event before making the second change; two changes in quick succession
  // could merge into one event.
  ASSERT_TRUE(WaitForControls(1));
  EXPECT_EQ(gService.controls[0], std::make_pair(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVNODES_CHANGED));
  store.DeleteKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001");
  ASSERT_TRUE(WaitForControls(2));
  EXPECT_EQ(gService.controls[1].first, SERVICE_CONTROL_DEVICEEVENT);
}

TEST_F(ServicesTest, ASecondRunnerOfTheSameServiceIsRefused) {
  SERVICE_TABLE_ENTRYW table[] = {{gName, ServiceMain}, {nullptr, nullptr}};
  // Refused when the name is claimed, before a thread is started, so this call returns at once and
  // ServiceMain does not run a second time.
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
}

TEST(ServicesOutsideTheRunnerTest, AHandlerCannotBeRegisteredWithoutADispatcher) {
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(gName, Handler, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

}  // namespace
