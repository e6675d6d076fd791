#pragma once
// The web server application on a thread of its own, with interfaces that a
// test adds and removes by hand and device clients that answer in-process.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "HTTP/CppWorkItem.h"
#include "HTTP/HTTPCore.h"
#include "HTTP/tests/LambdaProcessor.h"
#include "HTTPServer/DeviceSource.h"
#include "HTTPServer/HTTPServerApp.h"

namespace httpserver_testing {

// Runs `function` on `loop`'s thread and waits until it has run.
inline void RunOnLoop(WorkLoop* loop, std::function<void()> function) {
  std::promise<void> done;
  CppWorkItem item(loop, [&] {
    function();
    done.set_value();
    return true;
  });
  item.Trigger();
  done.get_future().wait();
}

// Interfaces that come and go when the test says so.
class ScriptedDevices : public DeviceListSource {
 public:
  void Start(WorkLoop* loop, DeviceListListener* listener) override {
    loop_ = loop;
    listener_ = listener;
  }
  void Stop() override { listener_ = nullptr; }

  void Add(const DeviceInterface& device) {
    RunOnLoop(loop_, [&] { listener_->DeviceAdded(device); });
  }
  void Remove(const DeviceInterface& device) {
    RunOnLoop(loop_, [&] { listener_->DeviceRemoved(device); });
  }

 private:
  WorkLoop* loop_ = nullptr;
  DeviceListListener* listener_ = nullptr;
};

// A device client whose interface answers "/" + identifier + "/" and below
// with the text "device " + identifier.
class InProcessDeviceClient : public DeviceClient {
 public:
  InProcessDeviceClient(std::shared_ptr<HTTPCore> core, DeviceInterface device, bool opens)
      : core_(std::move(core)), device_(std::move(device)), opens_(opens) {}
  ~InProcessDeviceClient() override {
    if (forwarder_) {
      core_->RemoveProcessor(forwarder_);
    }
  }
  bool Open() override { return opens_; }
  void Serve() override {
    const std::string prefix = "/" + device_.uid + "/";
    forwarder_ = std::make_shared<HTTP::testing::LambdaProcessor>(
        [prefix](const HTTP::Request& request) { return request.path.rfind(prefix, 0) == 0; },
        [text = "device " + device_.uid](HTTP::Request) -> std::unique_ptr<HTTP::RequestBodyHandler> {
          return std::make_unique<HTTP::IgnoredRequestBodyHandler>(HTTP::testing::TextResponse(200, {}, text));
        });
    core_->AddProcessor(forwarder_);
  }
  const DeviceInterface& Interface() const override { return device_; }

 private:
  std::shared_ptr<HTTPCore> core_;
  DeviceInterface device_;
  bool opens_;
  std::shared_ptr<HTTP::Processor> forwarder_;
};

// Makes in-process clients; the identifiers named in `refused` fail to open.
class InProcessClients : public DeviceClientFactory {
 public:
  std::unique_ptr<DeviceClient> Create(std::shared_ptr<HTTPCore> core, const DeviceInterface& device,
                                       std::shared_ptr<SharedForwardedPlaces>) override {
    ++created;
    return std::make_unique<InProcessDeviceClient>(std::move(core), device, refused.count(device.uid) == 0);
  }

  std::set<std::string> refused;
  int created = 0;
};

// The application running on its own thread from construction to destruction.
class RunningApp {
 public:
  RunningApp(HTTPServerSettings settings, DeviceListSource& devices, DeviceClientFactory& clients) {
    std::promise<int> port;
    thread_ = std::thread([&, settings] {
      HTTPServerApp app(settings, devices, clients);
      try {
        app.Start();
      } catch (...) {
        port.set_exception(std::current_exception());
        return;
      }
      app_ = &app;
      port.set_value(app.Port());
      app.Run();
    });
    try {
      port_ = port.get_future().get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }
  ~RunningApp() {
    app_->Shutdown();
    thread_.join();
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  int Port() const { return port_; }
  bool WaitForHeldListRequests(std::size_t count) {
    return app_->WaitForHeldListRequests(count, std::chrono::seconds(10));
  }

 private:
  std::thread thread_;
  HTTPServerApp* app_ = nullptr;
  int port_ = 0;
};

}  // namespace httpserver_testing
