#pragma once
// The magnitude response, in dB, of a seven-band equaliser at a list of
// frequencies: each band becomes one or more designed second-order sections
// whose responses are multiplied out on the unit circle. Immutable once built
// for a sample rate.

#include <cstdint>

#include "analyzer/Source/FilterSections.h"

class NVEQKernel {
 public:
  static constexpr int kBandCount = 7;

  // Band type codes.
  static constexpr int kLowShelf = 1;
  static constexpr int kHighShelf = 2;
  static constexpr int kLowPass = 3;
  static constexpr int kHighPass = 4;
  // 5 to 8 are bells, each with its own width correction; any other code is a
  // bell with the correction of 8.

  // Section kinds of a pass band.
  static constexpr int kFirstOrder = 1;
  static constexpr int kSecondOrder = 2;

  // The parameters of the seven bands, read afresh on every call.
  class DataForUIBase : public EqualityComparable<DataForUIBase> {
   public:
    virtual int GetBandCount() = 0;
    // Radians per sample.
    virtual float GetFrequency(int band) = 0;
    virtual float GetGain(int band) = 0;
    // 0.01 to 3: bells 3.01 less the width in octaves; shelves the slope.
    virtual float GetBandwidth(int band) = 0;
    virtual int GetOrder(int band) = 0;
    virtual int GetType(int band) = 0;
    virtual bool IsEnabled(int band) = 0;

   protected:
    ~DataForUIBase() = default;
  };

  // A rate of 40 Hz or less (or not a number) leaves no frequency to design
  // at: every response of such a kernel is 0 dB.
  explicit NVEQKernel(float sampleRate);
  virtual ~NVEQKernel() = default;

  float SampleRate() const { return sampleRate_; }
  float MaximumDesignFrequency() const { return maximumDesignFrequency_; }

  // levels[k] for frequencies[k] in Hz, over the bands whose bit is set in
  // `bandMask`. Throws std::bad_alloc when the work arrays cannot be had.
  void ComputeMagnitudeResponse(DataForUIBase& data, const float* frequencies, float* levels, std::uint32_t count,
                                std::uint32_t bandMask) const;

 private:
  float sampleRate_;
  float maximumDesignFrequency_ = 0.0f;
  bool hasDesignRange_ = false;
};

// One section of one band as H(z) coefficients with a0 = 1.
void DesignBandSection(NVEQKernel::DataForUIBase& data, int band, int sectionKind, double* b0, double* b1, double* b2,
                       double* a1, double* a2);
// The section objects behind DesignBandSection: a pass band's or shelf's direct
// form, a bell's lattice.
void DesignBandDirectForm(NVEQKernel::DataForUIBase& data, int band, int sectionKind,
                          DirectForm2TransposeSOS<float>& section);
void DesignBandLattice(NVEQKernel::DataForUIBase& data, int band, AllPassLatticeSOS<float>& section);
void DesignPassSection(DirectForm2TransposeSOS<float>& section, bool lowPass, float angle, int sectionKind);
void DesignShelfSection(DirectForm2TransposeSOS<float>& section, bool lowShelf, float angle, float gain, float slope);
void DesignBellLattice(AllPassLatticeSOS<float>& section, float angle, float gain, float bandwidthAngle);
float BellEffectiveQ(int type, float angle, float gain, float q);
