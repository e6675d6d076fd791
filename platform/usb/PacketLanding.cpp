#include "platform/usb/PacketLanding.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <immintrin.h>

namespace platform::usb {
namespace {

__attribute__((target("avx"))) void StoreWithAvx(std::uint8_t* destination, const std::uint8_t* bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
}

// The head in one instruction where the processor has one that wide; in two,
// its first 16 bytes last, where it has not.
void StoreHead(std::uint8_t* destination, const std::uint8_t* bytes) {
  static_assert(kPacketHeadBytes == 32);
  static const bool hasAvx = __builtin_cpu_supports("avx");
  if (hasAvx) {
    StoreWithAvx(destination, bytes);
    return;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 16),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

}  // namespace

void LandPacketWhole(std::uint8_t* destination, const std::uint8_t* packet, ULONG length) {
  const ULONG head = std::min(length, kPacketHeadBytes);
  if (length > head) std::memcpy(destination + head, packet + head, length - head);
  std::atomic_thread_fence(std::memory_order_release);
  if (head == kPacketHeadBytes) {
    StoreHead(destination, packet);
    return;
  }
  // A packet shorter than the head: byte 0 last of all.
  for (ULONG i = head; i-- > 0;) std::atomic_ref(destination[i]).store(packet[i], std::memory_order_relaxed);
}

}  // namespace platform::usb
