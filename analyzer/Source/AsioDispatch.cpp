/*
 * Gives each slot its own plain callback functions by instantiating SlotCallbacks once per slot
 * number, so a driver callback finds its client through the number compiled into it. Register
 * fills the driver's callback table and then publishes the client; the callbacks load the client
 * anew on each call and reach nobody while the slot is empty. They look only in the process-wide
 * Instance, so a client registered with another ASIODispatch object gets no calls.
 */
#include "analyzer/Source/AsioDispatch.h"

#include <utility>

namespace {

template <std::size_t Slot>
struct SlotCallbacks {
  static AsioCallbackClient* Client() { return ASIODispatch::Instance().Slot(Slot); }

  static void BufferSwitch(std::int32_t index, ASIOBool) {
    if (AsioCallbackClient* client = Client()) client->BufferSwitch(index, AsioCallbackClient::kNoPosition, 0.0, 0);
  }
  static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
    const bool placed = time && (time->timeInfo.flags & kSamplePositionValid);
    const std::int64_t position =
        placed ? static_cast<std::int64_t>(AsioWide(time->timeInfo.samplePosition)) : AsioCallbackClient::kNoPosition;
    const bool rated = time && (time->timeInfo.flags & kSampleRateValid) && time->timeInfo.sampleRate > 0;
    // The system time is in nanoseconds of the clock the process clock runs on.
    const bool timed = time && (time->timeInfo.flags & kSystemTimeValid);
    // Dividing by 100 makes ticks of 100 ns: 1,000,000 ns becomes 10,000 ticks.
    const platform::Ticks began = timed ? static_cast<platform::Ticks>(AsioWide(time->timeInfo.systemTime) / 100) : 0;
    if (AsioCallbackClient* client = Client())
      client->BufferSwitch(index, position, rated ? time->timeInfo.sampleRate : 0.0, began);
    return nullptr;
  }
  static void SampleRateDidChange(ASIOSampleRate rate) {
    if (AsioCallbackClient* client = Client()) client->SampleRateChanged(rate);
  }
  static std::int32_t AsioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
    AsioCallbackClient* client = Client();
    if (!client) return 0;
    switch (selector) {
      case kAsioSelectorSupported:
        // Asking about any other selector answers 0.
        return value == kAsioResetRequest || value == kAsioSupportsTimeInfo ? 1 : 0;
      case kAsioResetRequest:
        client->ResetRequested();
        return 1;
      case kAsioSupportsTimeInfo:
        // The switches then carry the sample position, which shows periods lost.
        return 1;
      default:
        return 0;
    }
  }
  static void Fill(ASIOCallbacks* callbacks) {
    callbacks->bufferSwitch = &BufferSwitch;
    callbacks->sampleRateDidChange = &SampleRateDidChange;
    callbacks->asioMessage = &AsioMessage;
    callbacks->bufferSwitchTimeInfo = &BufferSwitchTimeInfo;
  }
};

// Turns a run-time slot number into a compile-time one: the fold compares it with each index and
// calls Fill for the match alone.
template <std::size_t... Slots>
void FillSlot(std::size_t slot, ASIOCallbacks* callbacks, std::index_sequence<Slots...>) {
  ((slot == Slots ? SlotCallbacks<Slots>::Fill(callbacks) : void()), ...);
}

}  // namespace

ASIODispatch::~ASIODispatch() {
  for (auto& slot : slots_) slot.store(nullptr);
}

ASIODispatch& ASIODispatch::Instance() {
  static ASIODispatch dispatch;
  return dispatch;
}

bool ASIODispatch::Register(AsioCallbackClient* client, ASIOCallbacks* callbacks) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots_[i].load() != nullptr) continue;
    FillSlot(i, callbacks, std::make_index_sequence<kSlots>());
    // The release pairs with the acquire load in Slot. Finding the slot free and taking it are two
    // steps, which holds because registering stays on one thread.
    slots_[i].store(client, std::memory_order_release);
    return true;
  }
  return false;
}

// A client registered twice holds two slots and needs a call for each.
bool ASIODispatch::Unregister(AsioCallbackClient* client) {
  for (auto& slot : slots_) {
    if (slot.load() != client) continue;
    slot.store(nullptr, std::memory_order_release);
    return true;
  }
  return false;
}
