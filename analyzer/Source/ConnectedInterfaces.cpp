#include "analyzer/Source/ConnectedInterfaces.h"

#include <algorithm>
#include <array>
#include <climits>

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

bool StartsWith(const std::u16string& text, const char16_t* start) {
  return text.rfind(start, 0) == 0;
}

// The number ending a device's key ("PCI\VEN_2B2B&DEV_0201\3" gives 3); those
// without one sort last.
unsigned long InstanceNumber(const std::u16string& instance) {
  const auto last = instance.find_last_of(u'\\');
  const std::u16string number = instance.substr(last == std::u16string::npos ? 0 : last + 1);
  if (number.empty() || number.size() > 9 ||
      !std::all_of(number.begin(), number.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    return ULONG_MAX;
  }
  unsigned long value = 0;
  for (char16_t c : number) value = value * 10 + static_cast<unsigned long>(c - u'0');
  return value;
}

}  // namespace

const std::vector<UString>& ConnectedInterfaces::Refresh() {
  std::vector<Entry> found;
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
        found.push_back(Entry{std::u16string(maker.bus) + u"\\" + hardware + u"\\" + instance, UString(name->c_str())});
      }
    }
  }
  auto there = [&](const Entry& entry) {
    return std::any_of(found.begin(), found.end(), [&](const Entry& now) { return now.instance == entry.instance; });
  };
  // Several found at once (at the first look) come in the order of their
  // instance numbers, which the system counts up as devices arrive.
  std::stable_sort(found.begin(), found.end(),
                   [](const Entry& a, const Entry& b) { return InstanceNumber(a.instance) < InstanceNumber(b.instance); });
  std::erase_if(entries_, [&](const Entry& entry) { return !there(entry); });
  for (const Entry& now : found) {
    const bool known = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.instance == now.instance; });
    if (!known) entries_.push_back(now);
  }
  names_.clear();
  for (const Entry& entry : entries_) names_.push_back(entry.name);
  return names_;
}

ConnectedInterfacesWatch::ConnectedInterfacesWatch(std::function<void()> changed)
    : relay_(std::move(changed)),
      changedEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  relay_.SetPeriod(0);
  if (changedEvent_ && stopEvent_) thread_ = std::thread([this] { Watch(); });
}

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
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    relay_.Start(true);
  }
}
