#pragma once
// The graph of the spectrum tool: the spectrum of the captured audio as one
// curve (two in Shared) of display points over a logarithmic or linear
// frequency axis, a scrolling spectrogram behind it, a grid with a line at
// level 0, and the EQ overlay of a seven-band equaliser, which nothing in
// this program binds: it shows a flat curve until the window hides it for
// good. Levels on the vertical axis are display levels, dB plus 24. GUI
// thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/windows/SpectrogramRaster.h"

class ColorMap;
class Device;
class EQOverlay;
class EQPageConsoleClient;
class FFTProcessor;
class GraphData;
class GraphPane;
class NVEQAnalysisControllerClient;

class NVEQGraphView : public GraphPaneListener, public UIControl, public Grandel::View, public GraphViewLink {
 public:
  // Display kinds and flags.
  static constexpr std::int32_t kSpectrumCurve = 1;
  static constexpr std::int32_t kSpectrogram = 2;
  // Colour modes.
  static constexpr std::int32_t kColor = 0;
  static constexpr std::int32_t kGrey = 1;
  // The level display points sit above the engine's dB.
  static constexpr float kDisplayOffset = 24.0f;
  // The floor's field range.
  static constexpr float kLowestFloor = -144.0f;
  static constexpr float kHighestFloor = -1.0f;
  static constexpr float kDefaultFloor = -80.0f;
  // Used while the device reports no usable rate.
  static constexpr float kFallbackSampleRate = 44100.0f;

  // The controller may be null: the view then shows nothing live.
  NVEQGraphView(Device* device, EQPageConsoleClient* client, NVEQAnalysisControllerClient* controller);
  ~NVEQGraphView() override;

  // Sizes the pane with the view and makes the bitmap, the column buffer and
  // the EQ curves' points for the size.
  void SetSize(float width, float height) override;
  void SetSize(const Size& size) override { SetSize(size.width, size.height); }

  // Driven by the analysis controller.
  void AddSpectrogramRow(FFTProcessor* processor) override;
  void UpdateSpectrumDisplay() override;
  std::int32_t DisplayFlags() const override { return displayFlags_; }
  bool Started() const override { return started_; }
  std::int32_t ChannelBits() const override { return channelBits_; }
  bool Paused() const override { return paused_; }
  bool GridRestyled() const override { return gridRestyled_; }
  void ClearGridRestyled() override { gridRestyled_ = false; }
  bool PaneShown() const override;
  void InvalidatePane() override;

  // Settings.
  void Start();
  void SetDisplay(std::int32_t kind, bool on);
  void SetChannel(std::int32_t channelBits);
  void SetColorMap(std::int32_t colorMode);
  std::int32_t GetColorMode() const { return colorMode_; }
  void SetLinearFrequency(bool linear);
  bool IsLinearFrequency() const { return linearFrequency_; }
  void SetPaused(bool paused) { paused_ = paused; }
  void SetAxesBrightness(float brightness) { axesBrightness_ = brightness; }
  float GetAxesBrightness() const { return axesBrightness_; }
  void ApplyAxesBrightness();
  // Brought into the floor's range; a value that is not a number changes
  // nothing. Every line is repainted at the new scale.
  void SetFloor(float floor);
  float GetFloor() const { return floor_; }
  // Taken at the next spectrogram row.
  void SetSpectrogramAlpha(float alpha);
  float GetSpectrogramAlpha() const { return spectrogramAlpha_; }

  // Frequency axis, in Hz.
  void SetFrequencyZoom(float zoom);
  float GetFrequencyZoom() const;
  void SetFrequencyCentre(float centre);
  void SetFrequencyMin(float minimum);
  void SetFrequencyMax(float maximum);
  // Level axis, in display levels.
  void SetLevelZoom(float zoom);
  void SetLevelCentre(float centre);
  void SetLevelMax(float maximum);
  void SetFrequencyGridLines(const std::vector<float>& frequencies);
  // In dB; the grid lines sit at the display levels.
  void SetLevelGridLines(const std::vector<float>& levels);

  void SampleRateChanged();
  // The device's sample rate, 44100 Hz without a usable one.
  float GetSampleRate() const;
  // Hides the EQ overlay for the view's lifetime.
  void ResetBandHandles();
  void DetachFromDevice();
  void UpdateEQCurves();

  GraphPane& Pane() const { return *pane_; }
  GraphData& SpectrumCurve1() const { return *curve1_; }
  GraphData& SpectrumCurve2() const { return *curve2_; }
  const SpectrogramRaster& Spectrogram() const { return *spectrogram_; }
  const EQOverlay& Overlay() const { return *overlay_; }

  // View.
  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void MouseMoved(bool exited, const Point& point, int modifiers) override;

  // Pane and values.
  void ControlPointSelected(int selectedCount, GraphControlPoint* grabbed) override;
  void ValueChanged(Value* value, float display) override;

 private:
  static constexpr float kGraphLowestFrequency = 10.0f;
  static constexpr float kLevelGridStep = 6.0f;

  void BuildGraph();
  // The pane's background: the black the backdrop shows, unless the
  // spectrogram shows through it.
  void LayPaneOverBackdrop();
  void BuildDisplayBins();
  void UpdateDisplayBins();
  void BuildFrequencyGrid();
  void ApplyLevelGrid();
  void ClearCurves();
  void ClearSpectrogram();
  void RestyleCurve1();
  void ReplotCurves();
  // The right peak-hold spectrum into curve 2's display points; its peak.
  float ReduceRightSpectrum();
  void FrequencyAxisChanged();
  void FrequencyRangeChanged();
  void RefillEQCurves(float from, float to);
  void TellSelectedBand();
  bool Shared() const;
  float ClearedLevel() const;
  SpectrogramPalette Palette() const;

  bool needsRedraw_ = false;
  Device* device_;
  EQPageConsoleClient* client_;
  NVEQAnalysisControllerClient* controller_;
  bool hovering_ = false;
  std::int32_t colorMode_ = kColor;
  std::unique_ptr<ColorMap> colorMap_;
  bool linearFrequency_ = false;
  float axesBrightness_ = 1.0f;
  bool gridRestyled_ = false;
  bool started_ = false;
  std::int32_t displayFlags_ = kSpectrumCurve;
  std::int32_t channelBits_;
  bool paused_ = false;
  bool curveVisible_ = true;
  std::vector<std::int32_t> displayPointMap_;
  float spectrogramAlpha_ = 1.0f;
  float floor_ = kDefaultFloor;
  bool spectrogramRepaintRequested_ = false;
  std::vector<float> levelGrid_;
  FFTProcessor* engine_ = nullptr;
  std::unique_ptr<GraphPane> pane_;
  std::unique_ptr<EQOverlay> overlay_;
  GraphData* curve1_ = nullptr;
  GraphData* curve2_ = nullptr;
  std::int32_t displayPointCount_ = 0;
  std::unique_ptr<SpectrogramRaster> spectrogram_;
};
