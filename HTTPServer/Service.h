#pragma once
// A small reusable service shell: reports the service's state to the runner,
// turns its controls into calls of virtual operations and owns the stop event.

#include <string>

#include "platform/base/WindowsTypes.h"
#include "platform/services/Services.h"

class Service {
 public:
  Service(const WCHAR* name, DWORD acceptedControls);
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Hands this thread to the runner's dispatcher; returns when the service has stopped.
  void Run();
  // 0 unless the service ended in failure.
  DWORD ExitCode() const { return exitCode; }

 protected:
  virtual bool Init() = 0;
  // Runs the service until the stop event is set.
  virtual void Run(HANDLE stopEvent) = 0;
  // Stop sets the stop event; interrogate answers 0; anything else 120.
  virtual DWORD ServiceControl(DWORD control, DWORD eventType, void* eventData);

  void ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint);
  // Reported with the final STOPPED status.
  void SetExitCode(DWORD code) { exitCode = code; }

  SERVICE_STATUS_HANDLE statusHandle = nullptr;

 private:
  static void ServiceMain(DWORD argc, WCHAR** argv);
  static DWORD HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context);

  std::u16string name;
  DWORD acceptedControls;
  SERVICE_STATUS status{};
  HANDLE stopEvent = nullptr;
  DWORD exitCode = 0;
};
