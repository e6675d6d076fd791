#pragma once
// The process-wide updater of interfaces in USB update mode. It keeps the set
// of such interfaces present (scanned on the application's work loop through
// SetupAPI, at start and whenever a device change asks for it), answers
// questions about them by identifier, and runs each update on a thread of its
// own: the image's checks, prepare, the chunks, then status requests every
// 500 ms until the interface reports success or failure or the update's
// deadline passes. All functions may be called from any thread, and before
// Start or after Stop (they then find no interface).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "HTTPServer/Firmware/USBUpdater.h"
#include "platform/base/Guid.h"

namespace USBUpdater {

// The device-interface class under which interfaces in update mode register
// their WinUSB interface.
inline constexpr GUID kUpdateModeInterfaceClass = {
    0x6f1c2a47, 0x3b8e, 0x4d25, {0x9a, 0x61, 0x2e, 0x7c, 0x44, 0x0b, 0xd3, 0x58}};

// Creates the updater once (both arguments non-null) and starts its first
// scan on `loop`; `changeItem` is triggered whenever an interface came or went.
Error Start(WorkLoop* loop, WorkItem* changeItem);
// Ends the updater started on `loop` (nothing for another loop), on that
// loop's thread or with the loop stopped: no scan runs afterwards, every link
// is closed and every update under way has failed and its thread ended. The
// functions then answer as before Start, and a Start makes a new updater.
void Stop(WorkLoop* loop);
Error Rescan();
Error IsUpdateDevice(const std::string& uid);
Error GetModelName(const std::string& uid, std::string& modelName);
Error GetProgress(const std::string& uid, Progress& progress);
// The identifiers of the open interfaces in the order they came, joined with ":".
std::string GetDeviceUids();
Error Update(const std::string& uid, const std::string& image, Completion completion);
// The image's signature, then the model it names when `modelName` is known;
// nothing is asked of an interface.
Error CheckImage(const std::string& image, const std::optional<std::string>& modelName);
// Until a scan has opened an update-mode interface with the identifier
// (kSuccess), `within` has passed or the updater stops (kNotFound).
Error WaitForUpdateDevice(const std::string& uid, std::chrono::milliseconds within);
// How long an update may take from its start to the interface's success.
void SetUpdateDeadline(std::chrono::milliseconds deadline);

// The functions above as an Updater.
std::shared_ptr<Updater> ProcessUpdater();

// The device paths of the interfaces in update mode present now, as a scan finds them.
std::vector<std::string> UpdateModePaths();

}  // namespace USBUpdater
