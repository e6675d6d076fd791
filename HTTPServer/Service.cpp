/*
 * Runs one service under a service dispatcher: Run publishes the object in gService and blocks in
 * the dispatcher, whose call of ServiceMain picks it up, registers the control handler, calls Init
 * and then the derived class's Run. A stop control arrives through HandlerEx and sets the stop
 * event, on which that Run is to return. ServiceMain then reports STOPPED with the stored exit
 * code.
 */
#include "HTTPServer/Service.h"

#include <atomic>

#include "DriverCommon/Log/Log.h"
#include "platform/win32/Windows.h"

namespace {

std::atomic<Service*> gService{nullptr};
// Every report that needs a check point takes the next one.
std::atomic<DWORD> gCheckPoint{1};

}  // namespace

Service::Service(const WCHAR* name, DWORD acceptedControls) : name(name), acceptedControls(acceptedControls) {}

Service::~Service() {
  if (stopEvent) {
    CloseHandle(stopEvent);
  }
}

void Service::Run() {
  // ServiceMain gets no context pointer, so the object must be published before the dispatcher
  // starts; one process can run one Service at a time.
  gService = this;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &Service::ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    TESSARO_LOG(kLogInfo, "StartServiceCtrlDispatcher returned %d\n", static_cast<int>(error));
    // Another copy already serving, most likely: this one must not look successful.
    exitCode = error;
  } else {
    TESSARO_LOG(kLogInfo, "StartServiceCtrlDispatcher exited normally\n");
  }
  gService = nullptr;
}

void Service::ServiceMain(DWORD, WCHAR**) {
  Service* service = gService;
  if (!service) {
    return;
  }
  service->statusHandle = RegisterServiceCtrlHandlerExW(service->name.c_str(), &Service::HandlerEx, service);
  if (!service->statusHandle) {
    TESSARO_LOG(kLogInfo, "RegisterServiceCtrlHandler returned %d\n", static_cast<int>(GetLastError()));
    return;
  }
  service->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  service->status.dwServiceSpecificExitCode = 0;
  service->ReportStatus(SERVICE_START_PENDING, 0, 3000);
  // Manual reset: once set it stays set, so a wait that begins after the stop control still sees
  // it.
  service->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (service->stopEvent && service->Init()) {
    service->ReportStatus(SERVICE_RUNNING, 0, 0);
    service->Run(service->stopEvent);
  }
  service->ReportStatus(SERVICE_STOPPED, service->exitCode, 0);
}

void Service::ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  TESSARO_LOG(kLogInfo, "Service::ReportStatus %d, %d, %d\n", static_cast<int>(state), static_cast<int>(exitCode),
              static_cast<int>(waitHint));
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  // No control is accepted while starting, since the stop event may not exist yet.
  if (state == SERVICE_START_PENDING) {
    status.dwControlsAccepted = 0;
    status.dwCheckPoint = gCheckPoint++;
  } else {
    status.dwControlsAccepted = acceptedControls | SERVICE_ACCEPT_STOP;
    // Steady states report 0, pending ones the next number: a plain run reports 1, 0, 2, 0.
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : gCheckPoint++;
  }
  SetServiceStatus(statusHandle, &status);
}

DWORD Service::HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context) {
  if (!context) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  return static_cast<Service*>(context)->ServiceControl(control, eventType, eventData);
}

DWORD Service::ServiceControl(DWORD control, DWORD, void*) {
  TESSARO_LOG(kLogInfo, "Service::ServiceControl %d\n", static_cast<int>(control));
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Reported before the event is set; otherwise ServiceMain could report STOPPED first and
      // this would overwrite it.
      ReportStatus(SERVICE_STOP_PENDING, 0, 0);
      SetEvent(stopEvent);
      return 0;
    case SERVICE_CONTROL_INTERROGATE:
      return 0;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}
