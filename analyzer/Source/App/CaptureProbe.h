#pragma once
// Fills the analysis controller's block-client slot for measuring the
// capture: each second of delivered frames (the silence standing for lost
// ones counted in, so a second is one of the interface's) it writes one line
// with the frames received and lost (those whose place the blocks delivered
// so far reached: a loss the capture has counted but not yet delivered the
// silence of is in a later line, so every frame a line counts lost is
// silence in a recording ended after it), each input's peak level (dBFS) and
// frequency (Hz, from rising zero crossings within the stretches between
// losses), and the delay from the oldest and the newest period of a block to
// its delivery: the worst of the second, then each block's pair
// (oldest/newest, ms) in the order delivered. It may also keep the frames
// themselves, as a CaptureRecording at the rate they came at: when the rate
// changes, the file ends and the frames at the new rate go to a file of their
// own (capture.wav, then capture-2-44100Hz.wav, ...), so no file says a rate
// part of it was not captured at.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/Source/App/CaptureRecording.h"

class StreamListener;

class CaptureProbe : public AnalysisBlockClient {
 public:
  // Lines into `path`, frames into the WAV file `recordPath`; either may be
  // empty. Nothing when a file cannot be written.
  static std::unique_ptr<CaptureProbe> Create(const std::string& path, const std::string& recordPath,
                                              StreamListener* listener);
  ~CaptureProbe() override;

  void ProcessChunk(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint8_t* record) override;

 private:
  struct Input {
    float peak = 0;
    // The sample before, for a crossing; 0 after silence for lost frames, so none is found across it.
    float previous = 0;
    // The stretch since the last loss.
    double firstCrossing = -1;
    double lastCrossing = -1;
    std::int64_t crossings = 0;
    // The stretches of this second before it: whole cycles and the frames they spanned.
    std::int64_t cycles = 0;
    double span = 0;
  };
  CaptureProbe(std::FILE* file, std::string recordPath, StreamListener* listener);
  // Frames [from, to) of the block: `audio` says whether they were captured, or stand for lost ones.
  void Take(Input& input, const float* samples, std::int32_t from, std::int32_t to, bool audio);
  static void EndStretch(Input& input);
  // Keeps `frames` frames of the chunk, which came at `rate`, in the recording's part at that rate.
  void Record(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint32_t rate);
  // Ends the recording with a word on the terminal of why (the file could not be made, or took no more).
  void StopRecording(const std::string& path, const char* why);
  // Ends a second: its line, when lines are written.
  void Report();
  void WriteLine();

  std::FILE* file_;
  // Made at the first block, at the rate it came at; a part of its own for each change of the rate.
  std::string recordPath_;
  std::unique_ptr<CaptureRecording> recording_;
  std::uint32_t recordingRate_ = 0;
  int recordingParts_ = 0;
  StreamListener* listener_;
  Input inputs_[2];
  std::int64_t framesInSecond_ = 0;
  std::int64_t framesTotal_ = 0;
  std::int64_t second_ = 0;
  double oldestDelay_ = 0;
  double newestDelay_ = 0;
  struct BlockDelay {
    double oldest, newest;
  };
  std::vector<BlockDelay> blockDelays_;
};
