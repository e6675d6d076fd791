/*
 * Keeps the frame at which each rate began and turns those marks into file ranges afterwards.
 * Start must come before Note or Rate, which read the last mark; Parts is asked once the number of
 * frames is known.
 */
#include "tools/asiohost/RecordingParts.h"

#include <algorithm>
#include <string>

namespace asiohost {

RecordingParts::RecordingParts() { begins_.reserve(kMostParts); }

void RecordingParts::Start(double rate) {
  begins_.assign(1, Begin{rate, 0});
  // Other threads read this count alone, not begins_, which belongs to the thread that calls Note.
  count_.store(1, std::memory_order_release);
  full_ = false;
}

bool RecordingParts::Note(double rate, std::size_t frame) {
  if (full_) return false;
  Begin& last = begins_.back();
  if (rate == last.rate) return true;
  // A rate that held no frame leaves no part.
  if (frame == last.frame) {
    last.rate = rate;
    return true;
  }
  if (begins_.size() == kMostParts) {
    full_ = true;
    return false;
  }
  begins_.push_back(Begin{rate, frame});
  count_.store(begins_.size(), std::memory_order_release);
  return true;
}

std::vector<RecordingParts::Part> RecordingParts::Parts(std::size_t frames, const std::filesystem::path& file) const {
  std::vector<Part> parts;
  for (std::size_t i = 0; i < begins_.size(); ++i) {
    const auto rate = static_cast<std::uint32_t>(begins_[i].rate);
    // Clamped because a mark may lie past the frames kept. Marks 0 and 1000 with 1500 frames give
    // [0, 1000) and [1000, 1500); with 800 frames the second part is the empty [800, 800).
    const std::size_t first = std::min(begins_[i].frame, frames);
    const std::size_t end = i + 1 < begins_.size() ? std::min(begins_[i + 1].frame, frames) : frames;
    std::filesystem::path named = file;
    if (i > 0) {
      named.replace_filename(file.stem().string() + "-" + std::to_string(i + 1) + "-" + std::to_string(rate) + "Hz" +
                             file.extension().string());
    }
    parts.push_back(Part{rate, first, end, named});
  }
  return parts;
}

}  // namespace asiohost
