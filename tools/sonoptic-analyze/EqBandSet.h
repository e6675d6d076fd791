#pragma once
// A band set of the seven-band equaliser from a text file, one band a line:
//   TYPE HZ GAIN_DB WIDTH [ORDER]
// TYPE lowshelf, highshelf, lowpass, highpass, bell (correction 8) or bell5 to
// bell8; WIDTH 0.01 to 3 (bells: 3.01 less the width in octaves; shelves: the
// slope); ORDER for pass bands, 1 to 8. '#' starts a comment. At most seven bands.

#include <array>
#include <filesystem>
#include <string>

#include "analyzer/Source/NVEQKernel.h"

namespace sonoptic {

struct EqBand {
  int type = 8;
  float hertz = 1000;
  float gain = 0;
  float width = 1;
  int order = 2;
  bool enabled = false;
};

class EqBandSet final : public NVEQKernel::DataForUIBase {
 public:
  // The rate the bands are read for and work at: set before Parse or Read.
  void SetSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
  // Empty error text on success; the error names the line. Each band lies
  // below half the rate.
  std::string Parse(const std::string& text);
  std::string Read(const std::filesystem::path& file);

  int GetBandCount() override { return NVEQKernel::kBandCount; }
  float GetFrequency(int band) override;
  float GetGain(int band) override { return bands_[band].gain; }
  float GetBandwidth(int band) override { return bands_[band].width; }
  int GetOrder(int band) override { return bands_[band].order; }
  int GetType(int band) override { return bands_[band].type; }
  bool IsEnabled(int band) override { return bands_[band].enabled; }

  int Count() const { return count_; }

 private:
  std::array<EqBand, NVEQKernel::kBandCount> bands_{};
  int count_ = 0;
  float sampleRate_ = 48000;
};

}  // namespace sonoptic
