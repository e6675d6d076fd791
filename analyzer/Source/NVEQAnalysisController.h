#pragma once
// The one object between the captured audio and the tool windows: it feeds
// each captured block to the engine in hops, drives the views the windows
// attached, computes only what they show, and stops the capture when no
// attached view needs data. GUI thread only.

#include <array>
#include <cstdint>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/StreamListener.h"

class DeviceControllerClient;

class NVEQAnalysisControllerClient {
 public:
  virtual ~NVEQAnalysisControllerClient() = default;
  virtual void SetGraphView1(GraphViewLink* view) = 0;
  virtual void SetGraphView2(GraphViewLink* view) = 0;
  virtual void SetGraphView3(GraphViewLink* view) = 0;
  virtual void SetGraphView4(GraphViewLink* view) = 0;
  virtual void SetScopeView(ScopeViewLink* view) = 0;
  virtual void SetXYScopeView(ScopeViewLink* view) = 0;
  virtual void SetPhaseView(PhaseViewLink* view) = 0;
  virtual void SetBlockClient(AnalysisBlockClient* client) = 0;
  virtual void SetRunning(bool run) = 0;
  virtual FFTProcessor* GetFFTProcessor() = 0;
};

class NVEQAnalysisController : public NVEQAnalysisControllerClient, public StreamListener::AudioProcessor {
 public:
  static constexpr std::int32_t kBaseHop = 1024;
  static constexpr std::int32_t kChunk = 64;

  explicit NVEQAnalysisController(DeviceControllerClient* owner);

  void SetGraphView1(GraphViewLink* view) override { graphs_[0] = view; }
  void SetGraphView2(GraphViewLink* view) override { graphs_[1] = view; }
  void SetGraphView3(GraphViewLink* view) override { graphs_[2] = view; }
  void SetGraphView4(GraphViewLink* view) override { graphs_[3] = view; }
  void SetScopeView(ScopeViewLink* view) override { scope_ = view; }
  void SetXYScopeView(ScopeViewLink* view) override { xyScope_ = view; }
  void SetPhaseView(PhaseViewLink* view) override { phase_ = view; }
  void SetBlockClient(AnalysisBlockClient* client) override { blockClient_ = client; }
  // Starting opens the capture of the listener's current driver, or keeps it
  // when it captures already; a failed open leaves the controller stopped, so
  // the next start tries again. Stopping closes the capture.
  void SetRunning(bool run) override;
  FFTProcessor* GetFFTProcessor() override { return &processor_; }

  void ProcessBlock(float* const* channels, const bool* enabled, std::int32_t channelCount, std::int32_t offset,
                    std::int32_t frames) override;

  bool Running() const { return running_; }
  std::int32_t ChannelBits() const { return channelBits_; }
  std::int32_t Hop() const { return kBaseHop * static_cast<std::int32_t>(RateMultiple()); }

 private:
  bool AnythingToDo() const;
  std::int32_t WantedChannelBits() const;
  bool SpectrogramWanted() const;
  void WindowStep();
  static bool Active(const GraphViewLink* graph);

  FFTProcessor processor_;
  DeviceControllerClient* owner_;
  std::array<GraphViewLink*, 4> graphs_{};
  ScopeViewLink* scope_ = nullptr;
  ScopeViewLink* xyScope_ = nullptr;
  PhaseViewLink* phase_ = nullptr;
  AnalysisBlockClient* blockClient_ = nullptr;
  bool running_ = false;
  std::int32_t channelBits_ = 7;
  std::array<std::uint8_t, 3> record_{};
};
