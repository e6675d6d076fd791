#pragma once
// A recording as the rates its periods came at: where each rate began, noted
// on the audio thread without allocating, and each rate's frames written to a
// file of their own, so no file says a rate that part of it was not recorded
// at. The first part keeps the name asked for; each later one adds its number
// and its rate ("in-2-44100Hz.wav").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace asiohost {

class RecordingParts {
 public:
  // Room for this many parts, far more than a take's rate changes by hand
  // or by a test's loop; past them nothing more may be recorded.
  static constexpr std::size_t kMostParts = 256;

  struct Part {
    std::uint32_t rate;
    std::size_t first;  // frames [first, end) of the recording
    std::size_t end;
    std::filesystem::path file;
  };

  RecordingParts();

  // A new recording, at `rate` from its first frame.
  void Start(double rate);
  // The frames from `frame` on are at `rate`. False when that needs a part
  // past the room for them: from there nothing more may be recorded.
  bool Note(double rate, std::size_t frame);
  bool Full() const { return full_; }
  // The rate of the last part.
  double Rate() const { return begins_.back().rate; }
  // How many parts there are; read on any thread while Note runs on another.
  std::size_t Count() const { return count_.load(std::memory_order_acquire); }
  // The parts of a recording of `frames` frames asked to go to `file`, in order.
  std::vector<Part> Parts(std::size_t frames, const std::filesystem::path& file) const;

 private:
  struct Begin {
    double rate;
    std::size_t frame;
  };
  std::vector<Begin> begins_;  // its room reserved at construction
  std::atomic<std::size_t> count_{0};
  bool full_ = false;
};

}  // namespace asiohost
