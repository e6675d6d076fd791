#pragma once
// Fills the analysis controller's block-client slot for measuring the
// capture: each second of delivered frames it writes one line with the frames
// received and lost, each input's peak level (dBFS) and frequency (Hz, from
// rising zero crossings), and the delay from the oldest and the newest period
// of a block to its delivery: the worst of the second, then each block's
// pair (oldest/newest, ms) in the order delivered.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"

class StreamListener;

class CaptureProbe : public AnalysisBlockClient {
 public:
  // Nothing when the file cannot be written.
  static std::unique_ptr<CaptureProbe> Create(const std::string& path, StreamListener* listener);
  ~CaptureProbe() override;

  void ProcessChunk(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint8_t* record) override;

 private:
  struct Input {
    float peak = 0;
    float previous = 0;
    double firstCrossing = -1;
    double lastCrossing = -1;
    std::int64_t crossings = 0;
  };
  CaptureProbe(std::FILE* file, StreamListener* listener);
  void Take(Input& input, const float* samples, std::int32_t frames);
  void Report();

  std::FILE* file_;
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
