/*
 * Lists one maker's interfaces from the Windows device registry and watches that part of the
 * registry for changes. Refresh rebuilds the list by walking bus, hardware and instance keys, and
 * Find searches what the last Refresh gathered. ConnectedInterfacesWatch blocks a thread of its
 * own on registry notifications and starts its relay after each; it does not refresh any list
 * itself.
 */
#include "analyzer/Source/ConnectedInterfaces.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "analyzer/Source/RegistryKey.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Synchronization.h"

namespace {

constexpr char16_t kDeviceList[] = u"SYSTEM\\CurrentControlSet\\Enum";
// The buses of the family and the maker's identifier on each, as the
// hardware identifiers below them begin.
struct MakerOnBus {
  const char16_t* bus;
  const char16_t* maker;
};
constexpr std::array<MakerOnBus, 2> kMakers{{{u"USB", u"VID_2B2B"}, {u"PCI", u"VEN_2B2B"}}};
constexpr DWORD kLongestKeyName = 255;
constexpr DWORD kLongestNameBytes = 512;

bool StartsWith(const std::u16string& text, const char16_t* start) { return text.rfind(start, 0) == 0; }

}  // namespace

// Stored and wanted identifiers both pass through here, so "AB12" finds "ab12". The unsigned char
// keeps bytes above 127 in the range tolower accepts.
std::string InterfaceIdentifier(const std::string& text) {
  std::string identifier = text;
  std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return identifier;
}

void ConnectedInterfaces::Refresh() {
  interfaces_.clear();
  RegistryKey list(HKEY_LOCAL_MACHINE, kDeviceList);
  for (const MakerOnBus& maker : kMakers) {
    RegistryKey bus(list.Get(), maker.bus);
    if (!list || !bus) continue;
    for (const std::u16string& hardware : bus.SubkeyNames(kLongestKeyName)) {
      if (!StartsWith(hardware, maker.maker)) continue;
      RegistryKey device(bus.Get(), hardware.c_str());
      for (const std::u16string& instance : device.SubkeyNames(kLongestKeyName)) {
        RegistryKey entry(device.Get(), instance.c_str());
        const auto name = entry.Text(u"DeviceDesc", kLongestNameBytes);
        if (!name || name->empty()) continue;
        const auto serial = entry.Text(u"SerialNumber", kLongestNameBytes);
        // An entry without a serial number is listed with an empty identifier, which Find never
        // matches.
        interfaces_.push_back(
            Interface{serial ? InterfaceIdentifier(UString(serial->c_str()).ToUTF8()) : "", UString(name->c_str())});
      }
    }
  }
}

// The pointer leads into interfaces_ and holds only until the next Refresh.
const ConnectedInterfaces::Interface* ConnectedInterfaces::Find(const std::string& identifier) const {
  const std::string wanted = InterfaceIdentifier(identifier);
  if (wanted.empty()) return nullptr;
  const auto found = std::find_if(interfaces_.begin(), interfaces_.end(),
                                  [&](const Interface& interface) { return interface.identifier == wanted; });
  return found == interfaces_.end() ? nullptr : &*found;
}

// The change event resets itself, so one wait uses up one signal; the stop event stays set once
// signalled. If either could not be created, no thread starts.
ConnectedInterfacesWatch::ConnectedInterfacesWatch(std::function<void()> changed)
    : relay_(std::move(changed)),
      changedEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  relay_.SetPeriod(0);
  if (changedEvent_ && stopEvent_) thread_ = std::thread([this] { Watch(); });
}

// The thread uses the relay and both events until it is joined, so they are stopped and closed
// only afterwards.
ConnectedInterfacesWatch::~ConnectedInterfacesWatch() {
  if (stopEvent_) SetEvent(stopEvent_);
  if (thread_.joinable()) thread_.join();
  relay_.Stop();
  if (changedEvent_) CloseHandle(changedEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
}

void ConnectedInterfacesWatch::Watch() {
  RegistryKey list(HKEY_LOCAL_MACHINE, kDeviceList, KEY_NOTIFY | KEY_READ);
  if (!list) return;
  const HANDLE events[] = {stopEvent_, changedEvent_};
  for (;;) {
    // Armed again before each look, so no change between two goes unseen.
    if (RegNotifyChangeKeyValue(list.Get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changedEvent_,
                                TRUE) != ERROR_SUCCESS) {
      return;
    }
    // The stop event comes first because the lowest signalled index is reported: when both are
    // set, stopping wins. A failed wait ends the thread too.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    relay_.Start(true);
  }
}
