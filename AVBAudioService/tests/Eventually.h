#pragma once
// Waits, polling, until `ready()` holds or `patience` has passed; whether it
// held.

#include <chrono>
#include <thread>

template <typename Ready>
bool Eventually(Ready ready, std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
