#pragma once
// Watches a registry key and its subtree on a thread of its own and calls
// KeyChanged after every change of names or values below it.

#include <atomic>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/win32/Windows.h"

class RegistryKeyListener {
 public:
  explicit RegistryKeyListener(const std::u16string& subKey);
  virtual ~RegistryKeyListener();
  RegistryKeyListener(const RegistryKeyListener&) = delete;
  RegistryKeyListener& operator=(const RegistryKeyListener&) = delete;

  virtual void KeyChanged() = 0;

 protected:
  // Starts listening when the key opened: changes made once it returns are
  // told. Derived classes call it once they are whole.
  void StartListening();
  // Clears the running flag, wakes and joins the thread; derived classes call it before their members go.
  void StopListening();

 private:
  // Asks for the event at the next change below the key.
  bool Arm();
  void ThreadMain();

  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
  std::atomic<bool> running_{true};
  std::thread thread_;
};
