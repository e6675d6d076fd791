#pragma once
// The service-control calls a service program makes. There is no separate
// service control manager: the dispatcher runs the service in this process
// and is its runner. It takes controls from SIGTERM and SIGINT (stop), from a
// control socket in the root that other processes (servicectl, tests) use,
// and from device changes (the registry's device enumeration key), and
// publishes every status report in a status file beside that socket.

#include "platform/base/WindowsTypes.h"

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;
struct HDEVNOTIFY__;
using HDEVNOTIFY = HDEVNOTIFY__*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, WCHAR** argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);

struct SERVICE_TABLE_ENTRYW {
  WCHAR* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;

inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

// Device-interface notifications.
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr DWORD DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x1;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;

struct GUID_ {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID_ dbcc_classguid;
  WCHAR dbcc_name[1];
};

// Runs the first entry's service: its main function on a thread of its own
// while this thread takes controls, until the main function has returned.
// Fails with ERROR_SERVICE_ALREADY_RUNNING when another process runs a
// service of that name in this root.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Only for the service being dispatched; null (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) otherwise.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const WCHAR* name, LPHANDLER_FUNCTION_EX handler, void* context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

// With DEVICE_NOTIFY_SERVICE_HANDLE and a service status handle as recipient:
// every change below "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum" (where
// the kernel host lists the devices it has) reaches the service's handler as
// SERVICE_CONTROL_DEVICEEVENT with the event type DBT_DEVNODES_CHANGED.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);
