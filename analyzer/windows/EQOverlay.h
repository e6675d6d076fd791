#pragma once
// The EQ overlay of a spectrum graph: the response of a seven-band equaliser
// (one curve for the whole and one per band), the bands' handles and the two
// bandwidth bars of the selected band. Its band data are read from the
// device; the program binds no band value, so until the owner hides it for
// good it shows the flat response of an equaliser without enabled bands.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "analyzer/Source/NVEQKernel.h"
#include "analyzer/windows/DataForUI.h"

class BandwidthControlPointController;
class Device;
class FreqGainControlPoint;
class GraphControlPoint;
class GraphData;
class GraphPane;

class EQOverlay {
 public:
  static constexpr std::uint32_t kAllBands = 0x7F;

  // Adds the band curves, the EQ curve and the handles to the pane.
  EQOverlay(GraphPane& pane, Device* device, float sampleRate);
  ~EQOverlay();
  EQOverlay(const EQOverlay&) = delete;
  EQOverlay& operator=(const EQOverlay&) = delete;

  void SetSampleRate(float sampleRate);
  // `count` points spaced logarithmically over [from, to], level 0.
  void Refill(std::uint32_t count, float from, float to);
  // Computes and shows the curves of the enabled bands and the whole
  // response while the overlay is shown, hides them otherwise.
  void UpdateCurves();
  void Unbind();
  // For the overlay's lifetime: the curves and every handle go.
  void Hide();
  bool Shown() const { return shown_; }

  // The band of one of the band handles, or -1.
  std::int32_t BandOf(const GraphControlPoint* handle) const;
  // A band handle was pressed: the bandwidth bars show for a shelf or bell
  // band selected alone. Answers the band's handle, or null.
  FreqGainControlPoint* Select(GraphControlPoint* grabbed, int selectedCount);
  FreqGainControlPoint* Selected() const { return selected_; }
  std::int32_t SelectedBand() const;
  void SetHandlesLarge(bool large);

  const GraphData& Curve() const { return *curve_; }
  const GraphData& BandCurve(std::int32_t band) const { return *bandCurves_[band]; }

 private:
  void HideBandwidthBars();

  GraphPane& pane_;
  bool shown_ = true;
  std::unique_ptr<NVEQKernel> kernel_;
  DataForUI bandData_;
  std::array<GraphData*, NVEQKernel::kBandCount> bandCurves_{};
  GraphData* curve_ = nullptr;
  std::unique_ptr<BandwidthControlPointController> bandwidth_;
  std::array<FreqGainControlPoint*, NVEQKernel::kBandCount> handles_{};
  std::map<const GraphControlPoint*, std::int32_t> handleBands_;
  FreqGainControlPoint* selected_ = nullptr;
};
