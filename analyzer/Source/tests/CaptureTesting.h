#pragma once
// The capture's tests: a root of their own, fake drivers registered in its
// registry as installers register real ones, and the fake's script reached
// through the library the host loads.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "analyzer/Source/InstalledAsioDrivers.h"
#include "analyzer/Source/tests/fake/FakeAsio.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/UString.h"
#include "platform/com/ClassRegistry.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"
#include "platform/root/SystemRoot.h"

namespace capture_testing {

inline constexpr char kDriverList[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO";

// A class identifier of its own per number.
inline std::string ClassText(int number) {
  char text[40];
  std::snprintf(text, sizeof text, "{5E0A51C0-0000-4000-8000-%012X}", number);
  return text;
}

class FakeDrivers {
 public:
  FakeDrivers() : library_(dlopen(FAKE_ASIO_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    auto reset = reinterpret_cast<void (*)()>(dlsym(library_, "FakeAsioReset"));
    reset();
    script_ = reinterpret_cast<fake_asio::Script* (*)()>(dlsym(library_, "FakeAsioControl"))();
    InstalledAsioDrivers::ResetForTesting();
  }
  ~FakeDrivers() {
    InstalledAsioDrivers::ResetForTesting();
    dlclose(library_);
  }
  FakeDrivers(const FakeDrivers&) = delete;
  FakeDrivers& operator=(const FakeDrivers&) = delete;

  // A driver key with its class registered to the fake's library; an empty
  // description leaves the value out, an empty server the class key.
  void Install(const std::string& key, const std::string& description, int number,
               const std::string& server = FAKE_ASIO_LIBRARY) {
    const std::string entry = platform::registry::JoinKeyPath(kDriverList, key);
    platform::com::SetTextValue(entry, "CLSID", ClassText(number));
    if (!description.empty()) platform::com::SetTextValue(entry, "Description", description);
    if (server.empty()) return;
    const auto classId = platform::com::ParseGuid(ClassText(number));
    platform::com::SetTextValue(platform::com::InprocServerKeyPath(*classId), "", server);
  }

  fake_asio::Script& Script() { return *script_; }

  // One period of the driver's buffer half `half`, each input's samples made
  // by `sample(input, frame)`, delivered from a driver thread of its own; with
  // a sample `position` as a switch with time information, its system time
  // `systemTime` (nanoseconds).
  void Period(std::int32_t half, const std::function<std::int32_t(int, int)>& sample, std::int64_t position = -1,
              std::uint64_t systemTime = 0) {
    for (int input = 0; input < 128; ++input) {
      std::int32_t* buffer = script_->inputHalves[input][half];
      if (!buffer) continue;
      for (int frame = 0; frame < script_->bufferSize; ++frame) buffer[frame] = sample(input, frame);
    }
    std::thread driver([this, half, position, systemTime] {
      if (position < 0) {
        script_->callbacks.bufferSwitch(half, ASIOTrue);
        return;
      }
      ASIOTime time{};
      time.timeInfo.samplePosition = AsioSplit(static_cast<std::uint64_t>(position));
      time.timeInfo.systemTime = AsioSplit(systemTime);
      time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
      script_->callbacks.bufferSwitchTimeInfo(&time, half, ASIOTrue);
    });
    driver.join();
  }

 private:
  platform::ScopedTestRoot root_;
  void* library_;
  fake_asio::Script* script_;
};

// The system's device list: each interface's key under its bus and hardware
// identifier, with its name and, unless it is in update mode, its serial number.
class DeviceList {
 public:
  static constexpr char kList[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";
  void Plug(const std::string& hardwareId, int instance, const char* name, const std::string& serial = {}) {
    const std::string key = Key(hardwareId, instance);
    store_.CreateKey(key);
    if (!serial.empty()) store_.SetValue(key, "SerialNumber", platform::registry::StringValue(Wide(serial.c_str())));
    store_.SetValue(key, "DeviceDesc", platform::registry::StringValue(Wide(name)));
  }
  void Unplug(const std::string& hardwareId, int instance) { store_.DeleteKey(Key(hardwareId, instance)); }

 private:
  static std::string Key(const std::string& hardwareId, int instance) {
    return platform::registry::JoinKeyPath(platform::registry::JoinKeyPath(kList, hardwareId),
                                           std::to_string(instance));
  }
  static std::u16string Wide(const char* text) { return std::u16string(UString(text, UString::kUTF8)); }

  platform::registry::RegistryStore store_;
};

// The notices' texts, short, in the current root's English table, while it exists.
class NoticeTexts {
 public:
  NoticeTexts() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
    const auto folder = platform::SystemRoot() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "LocalizableStrings.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource_list><XSET name=\"LocalizableStrings\">"
           "<TEXT name=\"InterfaceDisconnected\">gone: ^0.</TEXT><TEXT name=\"InterfaceShownNow\">shown: ^0.</TEXT>"
           "<TEXT name=\"InterfaceConnectedShown\">came and shown: ^0.</TEXT>"
           "<TEXT name=\"InterfaceNoneThere\">none there.</TEXT></XSET></resource_list>";
    Grandel::ResourceLocator::Instance().Init();
    Grandel::ResourceLocator::Instance().SetLanguage("enUS");
  }
  ~NoticeTexts() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
  }
  NoticeTexts(const NoticeTexts&) = delete;
  NoticeTexts& operator=(const NoticeTexts&) = delete;
};

inline constexpr char kUsbId[] = "USB\\VID_2B2B&PID_0101";
inline constexpr char kPciId[] = "PCI\\VEN_2B2B&DEV_0201";
inline constexpr char kUsbSerial[] = "0001f2fffd000001";
inline constexpr char kPciSerial[] = "0001f2fffe000001";

}  // namespace capture_testing
