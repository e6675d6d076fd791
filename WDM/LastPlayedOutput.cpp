/*
 * Lays one period's channels end to end, channel c starting at c * frames_, so Prepare must fix
 * the sizes before Keep copies anything in.
 */
#include "WDM/LastPlayedOutput.h"

#include <cstring>
#include <new>

bool LastPlayedOutput::Prepare(ULONG channels, ULONG frames) {
  holds_ = false;
  frames_ = frames;
  try {
    samples_.resize(std::size_t(channels) * frames);
  } catch (const std::bad_alloc&) {
    samples_ = {};
    return false;
  }
  return true;
}

void LastPlayedOutput::Keep(ULONG channel, const std::int32_t* samples) {
  std::memcpy(samples_.data() + std::size_t(channel) * frames_, samples, std::size_t(frames_) * sizeof(std::int32_t));
}
