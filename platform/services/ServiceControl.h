#pragma once
// The runner's side for other processes: controls sent over the control
// socket of a service running in this root, and its last status.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/WindowsTypes.h"
#include "platform/services/Services.h"

namespace platform::services {

// Where a service's control socket and status file lie in the current root.
std::filesystem::path ControlSocketPath(const std::string& serviceName);
std::filesystem::path StatusFilePath(const std::string& serviceName);

// Sends one control; the handler's Win32 result, or nothing when no service
// of that name runs here.
std::optional<DWORD> SendControl(const std::string& serviceName, DWORD control);

// The last status the service reported; nothing before its first report.
std::optional<SERVICE_STATUS> QueryStatus(const std::string& serviceName);
// Every status reported by the service's last run in this root, in order.
std::vector<SERVICE_STATUS> StatusHistory(const std::string& serviceName);

// The states' names as the status file writes them ("RUNNING").
const char* StateName(DWORD state);

}  // namespace platform::services
