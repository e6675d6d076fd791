#include "DriverCommon/Client/RegistryKeyListener.h"

#include "DriverCommon/Log/Log.h"

RegistryKeyListener::RegistryKeyListener(const std::u16string& subKey) {
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) key_ = nullptr;
}

RegistryKeyListener::~RegistryKeyListener() {
  StopListening();
  if (event_) CloseHandle(event_);
}

void RegistryKeyListener::StartListening() {
  // Armed here, so a change made once this returns is heard even before the
  // thread runs.
  if (key_ && event_ && !thread_.joinable() && Arm()) thread_ = std::thread(&RegistryKeyListener::ThreadMain, this);
}

bool RegistryKeyListener::Arm() {
  return RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE) ==
         ERROR_SUCCESS;
}

void RegistryKeyListener::StopListening() {
  running_ = false;
  if (key_) {
    RegCloseKey(key_);
    key_ = nullptr;
  }
  if (event_) SetEvent(event_);
  if (thread_.joinable()) thread_.join();
}

void RegistryKeyListener::ThreadMain() {
  try {
    while (true) {
      WaitForSingleObject(event_, INFINITE);
      if (!running_) return;
      // Armed again before the change is told, so one made while the
      // listeners react (by the scan it starts, say) signals the event.
      const bool armed = Arm();
      KeyChanged();
      if (!armed) return;
    }
  } catch (...) {
    TESSARO_LOG(kLogError, "Registry listener ended by an exception");
  }
}
