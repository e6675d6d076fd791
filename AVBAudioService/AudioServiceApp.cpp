#include "AVBAudioService/AudioServiceApp.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <thread>

#include "DriverCommon/Log/Log.h"
#include "DriverCommon/WorkLoop/WorkItem.h"
#include "platform/sync/NamedMutex.h"
#include "platform/win32/Errors.h"

AudioServiceApp::AudioServiceApp(NetIOServiceClientFactory factory, DataStoreService::Options options)
    : factory_(std::move(factory)), options_(options) {}

AudioServiceApp::~AudioServiceApp() {
  while (!bridges_.empty()) {
    bridges_.pop_front();
  }
}

std::list<std::unique_ptr<AudioDeviceClient>>::iterator AudioServiceApp::FindClient(const NetIOService& service) {
  for (auto bridge = bridges_.begin(); bridge != bridges_.end(); ++bridge) {
    if ((*bridge)->client()->GetService() == service) {
      return bridge;
    }
  }
  return bridges_.end();
}

void AudioServiceApp::ServiceAdded(const NetIOService& service) {
  if (FindClient(service) != bridges_.end()) {
    return;
  }
  auto bridge = std::make_unique<AudioDeviceClient>(service, factory_, options_);
  if (!bridge->client() || !bridge->Open(this)) {
    return;
  }
  bridges_.push_back(std::move(bridge));
}

void AudioServiceApp::ServiceRemoved(const NetIOService& service) {
  const auto bridge = FindClient(service);
  if (bridge != bridges_.end()) {
    bridges_.erase(bridge);
    TESSARO_LOG(kLogInfo, "settings bridge of service %u closed", service.ServiceId());
  }
}

namespace {

// Ends the main loop at SIGTERM or SIGINT (log-off, the rig's stop): the
// signals go to this thread only, which stops the loop from outside a handler.
class StopOnSignal {
 public:
  explicit StopOnSignal(WorkLoop& loop) {
    sigset_t signals = Signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    thread_ = std::thread([&loop, signals] {
      int signal = 0;
      sigwait(&signals, &signal);
      if (signal != SIGUSR1) {
        loop.Stop();
      }
    });
  }
  ~StopOnSignal() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  static sigset_t Signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    return signals;
  }
  std::thread thread_;
};

}  // namespace

int AudioServiceMain(const NetIOServiceClientFactory& factory) {
  // Held for the life of the process; the system releases it at exit.
  if (CreateMutexW(nullptr, FALSE, u"TessaroAudioService") == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    return 0;
  }
  try {
    AudioServiceApp app(factory);
    StopOnSignal stop(app);
    app.EnableNotifications(true, &app);
    // The sign, for whoever started it, that it holds its name, hears of its
    // stop and of interfaces, and has taken up those present at its start:
    // triggered after the first scan, so it runs after it on the loop. An
    // interface that comes later is then always one it hears of.
    WorkItem announceRunning;
    announceRunning.Init(
        &app, [](WorkLoopItem*, void*) { TESSARO_LOG(kLogInfo, "settings service running"); }, nullptr);
    announceRunning.Trigger();
    app.Run();
  } catch (const std::exception& error) {
    TESSARO_LOG(kLogInfo, "settings service ended: %s", error.what());
  }
  return 0;
}
