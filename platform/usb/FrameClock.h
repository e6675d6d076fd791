#pragma once
// The bus's frame counter: 1 ms frames of eight 125 us microframes, counted on
// the kernel's performance counter (real time or the test clock). The bus
// reports frame numbers in 32 bits; a start frame can be set so tests reach
// the wrap without waiting 49 days.

#include <atomic>
#include <cstdint>

#include "platform/kernel/KernelTypes.h"

namespace platform::usb {

inline constexpr std::uint64_t kMicroframesPerFrame = 8;
inline constexpr std::uint64_t kMicroframesPerSecond = 8000;

class FrameClock {
 public:
  // The microframe now, counted without wrapping.
  std::uint64_t Microframe() const;
  std::uint64_t Frame() const { return Microframe() / kMicroframesPerFrame; }
  // The frame number as the bus reports it.
  ULONG FrameNumber() const { return static_cast<ULONG>(Frame()); }
  // The 64-bit frame nearest to now whose low 32 bits are `frameNumber`.
  std::uint64_t Widen(ULONG frameNumber) const;
  // Makes the current frame read as `frame` from now on.
  void SetFrame(std::uint64_t frame);
  // The counter time at which `microframe` begins.
  LONGLONG TimeOf(std::uint64_t microframe) const;

 private:
  std::atomic<std::int64_t> offset_{0};  // microframes added to the counter's
};

}  // namespace platform::usb
