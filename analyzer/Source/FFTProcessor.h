#pragma once
// The signal store and spectrum engine behind every tool window: four linear
// sample rings (left, right, their sum and right minus left), a 16384-point
// spectrum per channel per hop with dB spectra and peak hold, the correlation
// and the transfer function of the two inputs, and the scope's triggered
// copies out of the rings. About 3 MB of fixed arrays: make it on the heap.
// GUI thread only.

#include <array>
#include <cstdint>

#include "analyzer/Source/ScopeRecords.h"
#include "analyzer/Source/SpectrumWindowTransform.h"

class FFTProcessor {
 public:
  // Channel bits chosen by the views.
  static constexpr std::int32_t kLeft = 1;
  static constexpr std::int32_t kRight = 2;
  static constexpr std::int32_t kMaximum = 4;
  static constexpr std::int32_t kDifference = 8;
  static constexpr std::int32_t kLeftAndRight = 16;

  // The seven dB spectra.
  enum Spectrum : std::int32_t {
    kSpectrumLeft = 0,
    kSpectrumRight = 1,
    kSpectrumMaximum = 2,
    kSpectrumDifference = 3,
    kSpectrumLeftPeak = 4,
    kSpectrumRightPeak = 5,
    kSpectrumMaximumPeak = 6,
    kSpectrumCount = 7,
  };

  static constexpr std::int32_t kRingLength = 131072;
  // The longest window a view copies (88201) and a margin for the trigger
  // search and comparison windows in front of it.
  static constexpr std::int32_t kKeptAtCompaction = 88201 + 10240;
  static constexpr std::int32_t kMaxBlock = kRingLength - kKeptAtCompaction;
  static constexpr std::int32_t kWindowLength = 16384;
  static constexpr std::int32_t kBins = kWindowLength / 2;
  static constexpr std::int32_t kCorrelationLength = 8192;
  static constexpr float kKaiserAlpha = 0.001f;
  static constexpr float kFloorDb = -151.0f;
  // Peaks fall by this many dB per second between updates.
  static constexpr double kPeakDecayDbPerSecond = 128.0;

  FFTProcessor();
  virtual ~FFTProcessor();
  FFTProcessor(const FFTProcessor&) = delete;
  FFTProcessor& operator=(const FFTProcessor&) = delete;

  // Appends `count` samples of each input from `offset` and completes at most
  // one analysis window; 1 when it did. A count above kMaxBlock (or below 0)
  // is refused: nothing is written and 0 returned.
  std::int32_t AddBlock(const float* left, const float* right, std::int32_t channelBits, std::int32_t offset,
                        std::int32_t count, std::int32_t hop);
  void ComputeSpectra();
  // Lets the peaks fall by the time since the last call, then holds them at
  // the current spectra.
  void DecayPeaks();
  void ComputeCorrelation();
  void Reset();
  void ResetPeaks();
  // The maximum of left and right starts over from the next window.
  void RestartMaximum();
  // Spectrum 3 becomes spectrum 1 minus spectrum 0.
  void ComputeDifferenceSpectrum();

  // Spectrum 0 for 1, 1 for 2, 2 for 4 or 16, 3 for 8 (kBins floats); any other
  // value copies nothing.
  void CopySpectrum(float* destination, std::int32_t channelBits) const;
  // The peak-hold spectrum of 1, 2 or 4, or the difference for 8, reduced to
  // display points through the bin-to-point map (kBins entries), plus the gain.
  std::int32_t ReduceToDisplayPoints(float* destination, std::int32_t points, std::int32_t channelBits, float* maximum,
                                     const std::int32_t* binToPoint, float gainDb) const;
  // kBins floats each: the maximum spectrum and the phase of left over right.
  void ComputeTransferFunction(float* levels, float* phases);

  // The scope's copies (trigger search and stabilisation).
  bool CopyTriggeredWindow(ScopeCaptureState& state, const ScopeChannelSelection& selection,
                           const ScopeTriggerSettings& settings, std::int32_t stabilisation);
  bool CopyLatestWindow(ScopeCaptureState& state, const ScopeChannelSelection& selection, std::int32_t count);
  static bool FindFirstTrigger(const float* ring, std::int32_t from, std::int32_t to,
                               const ScopeTriggerSettings& settings, std::int32_t* point);
  static std::int32_t FindAllTriggers(const float* ring, std::int32_t from, std::int32_t to,
                                      const ScopeTriggerSettings& settings, std::int32_t* candidates);
  // Where the comparison window of a stabilised copy starts.
  std::int32_t StabiliseWindow(ScopeCaptureState& state, const float* ring1, const float* ring2, std::int32_t start,
                               std::int32_t range, std::int32_t method) const;
  std::int32_t StabiliseOnCandidates(ScopeCaptureState& state, const float* ring1, const float* ring2,
                                     std::int32_t start, std::int32_t method) const;

  // Reading the state.
  std::int32_t WritePosition() const { return writePosition_; }
  std::int32_t WindowStart() const { return windowStart_; }
  std::int32_t ChannelBits() const { return channelBits_; }
  float Correlation() const { return correlation_; }
  // Minimum and maximum of the current block: 0 left, 1 right, 2 sum, 3 difference.
  float BlockMinimum(std::int32_t ring) const { return extremes_[2 * ring]; }
  float BlockMaximum(std::int32_t ring) const { return extremes_[2 * ring + 1]; }
  void ResetBlockExtremes() { extremes_.fill(0.0f); }
  const float* Ring(std::int32_t ring) const { return rings_[ring].data(); }
  float* SpectrumData(std::int32_t spectrum) { return spectra_[spectrum].data(); }
  const float* SpectrumData(std::int32_t spectrum) const { return spectra_[spectrum].data(); }
  const float* Window() const { return transform_.Window(); }

 private:
  enum RingIndex : std::int32_t { kRingLeft = 0, kRingRight = 1, kRingSum = 2, kRingDifference = 3 };
  // Rings 1 and 2 of a copy or a search; ring 1 alone may be the right input,
  // which then goes to the right destination.
  struct RingPair {
    const float* first = nullptr;
    const float* second = nullptr;
    bool firstIsRight = false;
  };

  void Compact();
  RingPair DisplayRings(const ScopeChannelSelection& selection) const;
  RingPair SearchRings(const ScopeChannelSelection& selection, const ScopeTriggerSettings& settings) const;
  bool WindowHeld(std::int32_t start, std::int32_t length) const;
  // Copies `length` samples of the display rings from ring position `start`;
  // false, copying nothing, unless the window lies in [0, write position).
  bool CopyWindow(ScopeCaptureState& state, RingPair display, std::int32_t start, std::int32_t length);
  void RefreshHistories(ScopeCaptureState& state, RingPair display, std::int32_t offset) const;
  float LeastSquaresError(const ScopeCaptureState& state, const float* ring1, const float* ring2, std::int32_t position,
                          float* scratch) const;
  // c[k] = sum over the search margin of history[j] ring[from + k + j] for k
  // below `lags` (at most 8192), both rings' added; in the state's work area.
  const float* CorrelateWithHistories(ScopeCaptureState& state, const float* ring1, const float* ring2,
                                      std::int32_t from, std::int32_t lags) const;
  void DecayPeaksTo(double now);

  // Made first: the first engine of the process selects the kernels'
  // instruction-set level before anything is computed.
  struct SimdLevelSelected {
    SimdLevelSelected();
  };

  SimdLevelSelected simdLevelSelected_;
  std::int32_t channelBits_ = 0;
  std::int32_t writePosition_ = 0;
  std::int32_t windowStart_ = 0;
  double lastDecayTime_ = 0.0;
  float correlation_ = 0.0f;
  std::array<float, 8> extremes_{};
  SpectrumWindowTransform transform_;
  alignas(32) std::array<std::array<float, kRingLength>, 4> rings_;
  alignas(32) std::array<float, kWindowLength> leftPower_;
  alignas(32) std::array<float, kWindowLength> rightPower_;
  alignas(32) std::array<float, kWindowLength> maximumPower_;
  alignas(32) std::array<float, 2 * kWindowLength> leftComplex_;
  alignas(32) std::array<float, 2 * kWindowLength> rightComplex_;
  alignas(32) std::array<std::array<float, kBins>, kSpectrumCount> spectra_;
  alignas(32) std::array<float, kCorrelationLength> correlationScratch_;
  alignas(32) std::array<std::array<float, kBins>, 3> transferScratch_;
};

// Display points of a logarithmic reduction with `levels` (0 to 12) octave
// levels; 0 outside that range.
std::int32_t CountLogDisplayBins(std::int32_t levels);
// The centre frequency of every point and the point of every one of the 8192
// bins. Writes nothing for levels outside 0 to 12.
void BuildLogDisplayBinMap(std::int32_t levels, float sampleRate, float* centres, std::int32_t* binToPoint);

// destination[i] = ((first[i] second[i]) scale + offset) extent for i in
// [start, start + count); the flipped form maps the top of the range to 0.
void ScaleXYPoints(const float* first, const float* second, float* destination, std::int32_t start, std::int32_t count,
                   std::uint32_t extent, float scale, float offset);
void ScaleXYPointsFlipped(const float* first, const float* second, float* destination, std::int32_t start,
                          std::int32_t count, std::uint32_t extent, float scale, float offset);
