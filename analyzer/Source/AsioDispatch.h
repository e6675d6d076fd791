#pragma once
// Routes the callbacks of low-latency drivers, which carry no context, to the
// capture that registered for them: four slots, each with its own fixed set
// of callback functions. Registering and unregistering happen on the GUI
// thread while the slot's driver is stopped; the callbacks run on the
// driver's threads and read their slot without a lock.

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/asio/Asio.h"
#include "platform/clock/Clock.h"

// What a slot's callbacks reach.
class AsioCallbackClient {
 public:
  // A switch whose driver told no sample position.
  static constexpr std::int64_t kNoPosition = -1;

  virtual ~AsioCallbackClient() = default;
  // A period of the driver's buffer half `index` is ready; `position` is the
  // driver's sample position of it, which moves on by more than a period
  // where periods were lost, or kNoPosition; `rate` is the rate the driver
  // says the period came at, or 0 where it says none; `began` is when the
  // interface began the period, on the process clock, where the driver's
  // system time tells it, else 0.
  virtual void BufferSwitch(std::int32_t index, std::int64_t position, double rate, platform::Ticks began) = 0;
  virtual void SampleRateChanged(double rate) = 0;
  // The driver asks the host to take it down and open it again.
  virtual void ResetRequested() = 0;
};

class ASIODispatch {
 public:
  static constexpr std::size_t kSlots = 4;

  ASIODispatch() = default;
  virtual ~ASIODispatch();
  ASIODispatch(const ASIODispatch&) = delete;
  ASIODispatch& operator=(const ASIODispatch&) = delete;

  // The process's dispatch.
  static ASIODispatch& Instance();

  // Takes the first free slot and gives the callbacks that slot's functions;
  // false, with nothing changed, when all are taken.
  bool Register(AsioCallbackClient* client, ASIOCallbacks* callbacks);
  // Frees the first slot holding the client; false when none does.
  bool Unregister(AsioCallbackClient* client);

  AsioCallbackClient* Slot(std::size_t slot) const { return slots_[slot].load(std::memory_order_acquire); }

 private:
  std::array<std::atomic<AsioCallbackClient*>, kSlots> slots_{};
};
