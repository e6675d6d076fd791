#pragma once

#include <filesystem>
#include <mutex>

#include "HTTPServer/HTTPServerApp.h"
#include "HTTPServer/Service.h"

// The web server service: admits itself in the firewall, installs the
// control pages, and runs the web server application on the service's
// thread until the service is stopped.
class HTTPSvc : public Service {
 public:
  static constexpr const char16_t* kServiceName = u"TessaroHTTPProxyService";

  // `pagesSource`: the pages shipped with the program, installed into the
  // settings' root folder at every start.
  HTTPSvc(HTTPServerSettings settings, std::filesystem::path pagesSource, DeviceListSource& devices,
          DeviceClientFactory& clients);

  using Service::Run;

 protected:
  bool Init() override { return true; }
  void Run(HANDLE stopEvent) override;
  DWORD ServiceControl(DWORD control, DWORD eventType, void* eventData) override;

 private:
  static void StopWatcher(HTTPSvc* service);
  void RunApplication();

  HTTPServerSettings settings_;
  std::filesystem::path pagesSource_;
  DeviceListSource& devices_;
  DeviceClientFactory& clients_;
  HANDLE watchedStopEvent_;
  std::mutex appMutex_;  // guards app_ and stopped_
  HTTPServerApp* app_ = nullptr;
  bool stopped_ = false;
};
