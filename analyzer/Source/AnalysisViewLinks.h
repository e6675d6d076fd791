#pragma once
// What the analysis controller reaches of the views a tool window attaches:
// the spectrum graphs, the two scopes, the phase view and a block client.

#include <cstdint>

class FFTProcessor;

// A spectrum graph with its optional spectrogram.
class GraphViewLink {
 public:
  static constexpr std::int32_t kShowsCurve = 1;
  static constexpr std::int32_t kShowsSpectrogram = 2;

  virtual ~GraphViewLink() = default;
  virtual std::int32_t DisplayFlags() const = 0;
  virtual bool Started() const = 0;
  virtual std::int32_t ChannelBits() const = 0;
  virtual bool Paused() const = 0;
  virtual bool GridRestyled() const = 0;
  virtual void ClearGridRestyled() = 0;
  virtual bool PaneShown() const = 0;
  virtual void InvalidatePane() = 0;
  virtual void UpdateSpectrumDisplay() = 0;
  virtual void AddSpectrogramRow(FFTProcessor* processor) = 0;
};

// A scope or XY scope: takes its traces after each block of `frames`.
class ScopeViewLink {
 public:
  virtual ~ScopeViewLink() = default;
  virtual void ProcessBlock(FFTProcessor* processor, std::int32_t frames) = 0;
};

// The phase view: takes the transfer function after `windows` new windows.
class PhaseViewLink {
 public:
  virtual ~PhaseViewLink() = default;
  virtual void ProcessBlock(FFTProcessor* processor, std::int32_t windows) = 0;
};

// Gets every block in chunks of at most 64 frames.
class AnalysisBlockClient {
 public:
  virtual ~AnalysisBlockClient() = default;
  virtual void ProcessChunk(float* const* channels, std::int32_t frames, std::int32_t offset,
                            std::uint8_t* record) = 0;
};
