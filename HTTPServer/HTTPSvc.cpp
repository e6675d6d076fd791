/*
 * Runs the web server as a service on two threads. The service's own thread, in Run, prepares the
 * firewall and the pages and then stays in the application's loop, while a watcher waits for the
 * stop event and shuts that loop down. They meet in app_ and stopped_ under appMutex_: a stop that
 * comes before the application is published is remembered in stopped_, a later one reaches it
 * through app_.
 */
#include "HTTPServer/HTTPSvc.h"

#include <exception>
#include <thread>

#include "DriverCommon/Log/Log.h"
#include "HTTPServer/ControlPages.h"
#include "HTTPServer/Firewall.h"
#include "HTTPServer/Firmware/USBUpdaterImpl.h"
#include "platform/win32/Windows.h"

namespace {

constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;

}  // namespace

HTTPSvc::HTTPSvc(HTTPServerSettings settings, std::filesystem::path pagesSource, DeviceListSource& devices,
                 DeviceClientFactory& clients)
    : Service(kServiceName, SERVICE_ACCEPT_POWEREVENT),
      settings_(std::move(settings)),
      pagesSource_(std::move(pagesSource)),
      devices_(devices),
      clients_(clients),
      watchedStopEvent_(INVALID_HANDLE_VALUE) {}

DWORD HTTPSvc::ServiceControl(DWORD control, DWORD eventType, void* eventData) {
  // Device changes arrive here because Run registers the service for them; every other control is
  // left to the base class.
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    USBUpdater::Rescan();
    return 0;
  }
  return Service::ServiceControl(control, eventType, eventData);
}

void HTTPSvc::StopWatcher(HTTPSvc* service) {
  if (!service) {
    return;
  }
  // An exception that left the thread's function would end the whole process, so it is logged here
  // instead.
  try {
    WaitForSingleObject(service->watchedStopEvent_, INFINITE);
    std::lock_guard lock(service->appMutex_);
    service->stopped_ = true;
    if (service->app_) {
      service->app_->Shutdown();
    }
  } catch (...) {
    TESSARO_LOG(kLogError, "The web server could not be shut down on the stop request\n");
  }
}

void HTTPSvc::Run(HANDLE stopEvent) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HDEVNOTIFY deviceNotification =
      RegisterDeviceNotificationW(statusHandle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  // Set before the thread starts, because the watcher reads it without a lock.
  watchedStopEvent_ = stopEvent;
  std::thread watcher(&HTTPSvc::StopWatcher, this);
  OpenFirewall(settings_.port);
  // A failure only warns: the server starts all the same.
  if (!InstallControlPages(pagesSource_, settings_.root)) {
    TESSARO_LOG(kLogWarn, "The control pages could not be installed in %s\n", settings_.root.c_str());
  }
  RunApplication();
  if (deviceNotification) {
    UnregisterDeviceNotification(deviceNotification);
  }
  // A failed start ends the service without a stop control; the watcher must end too.
  SetEvent(stopEvent);
  watcher.join();
}

void HTTPSvc::RunApplication() {
  try {
    HTTPServerApp app(settings_, devices_, clients_);
    app.Start();
    TESSARO_LOG(kLogInfo, "Serving port %d\n", app.Port());
    // The watcher reaches the loop only while it runs here.
    struct Published {
      HTTPSvc& service;
      // Runs before the application is destroyed, because `published` is declared after it. Taking
      // the lock also waits for a Shutdown call the watcher is still making.
      ~Published() {
        std::lock_guard lock(service.appMutex_);
        service.app_ = nullptr;
      }
    } published{*this};
    {
      std::lock_guard lock(appMutex_);
      // The stop came while the application was starting, when app_ was still null and the watcher
      // had nothing to shut down, so the loop must not be entered.
      if (stopped_) {
        return;
      }
      app_ = &app;
    }
    app.Run();
  } catch (const std::exception& error) {
    TESSARO_LOG(kLogError, "The web server cannot run on port %d: %s\n", settings_.port, error.what());
    SetExitCode(ERROR_SERVICE_SPECIFIC_ERROR);
  }
}
