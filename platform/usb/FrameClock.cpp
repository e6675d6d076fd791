/*
 * Derives bus time from the performance counter plus one signed atomic offset, which SetFrame
 * replaces and the conversions in both directions read.
 */
#include "platform/usb/FrameClock.h"

#include "platform/kernel/Clock.h"

namespace platform::usb {

namespace {
std::int64_t CounterMicroframe() {
  LARGE_INTEGER frequency;
  const LONGLONG counter = KeQueryPerformanceCounter(&frequency).QuadPart;
  // At 10 MHz a microframe is 1250 ticks, so a count of 3000 gives 2.
  return counter / (frequency.QuadPart / static_cast<LONGLONG>(kMicroframesPerSecond));
}
}  // namespace

std::uint64_t FrameClock::Microframe() const {
  return static_cast<std::uint64_t>(CounterMicroframe() + offset_.load());
}

std::uint64_t FrameClock::Widen(ULONG frameNumber) const {
  const std::uint64_t now = Frame();
  const std::uint64_t candidate = (now & ~std::uint64_t{0xFFFFFFFF}) | frameNumber;
  const auto distance = static_cast<std::int64_t>(candidate - now);
  constexpr std::int64_t kHalf = std::int64_t{1} << 31;
  // With now 0x100000005, number 0xFFFFFFFE first gives 0x1FFFFFFFE, over half a span ahead, so
  // 0xFFFFFFFE is the nearer; below 2^32 the subtraction would wrap.
  if (distance > kHalf && candidate >= (std::uint64_t{1} << 32)) return candidate - (std::uint64_t{1} << 32);
  if (distance < -kHalf) return candidate + (std::uint64_t{1} << 32);
  return candidate;
}

void FrameClock::SetFrame(std::uint64_t frame) {
  offset_.store(static_cast<std::int64_t>(frame * kMicroframesPerFrame) - CounterMicroframe());
}

LONGLONG FrameClock::TimeOf(std::uint64_t microframe) const {
  // Undoes the offset: at offset -420, microframe 81 is the counter's 501.
  const std::int64_t counterMicroframe = static_cast<std::int64_t>(microframe) - offset_.load();
  return counterMicroframe * (kernel::kPerformanceFrequency / static_cast<LONGLONG>(kMicroframesPerSecond));
}

}  // namespace platform::usb
