/*
 * Each captured block enters ProcessBlock, which first checks whether an attached view needs data
 * and closes the capture if not. It then feeds the shared FFTProcessor in hops and computes
 * spectra either after each hop that completes a window or once per block. The views read their
 * results from that processor, so its block extremes are cleared last.
 */
#include "analyzer/Source/NVEQAnalysisController.h"

#include <cmath>

#include "analyzer/Source/DeviceControllerClient.h"

namespace {

// Graph views 1 to 3 show in a window; the fourth only takes part in the
// channel bits and the spectrogram rows.
constexpr std::size_t kShownGraphs = 3;

}  // namespace

NVEQAnalysisController::NVEQAnalysisController(DeviceControllerClient* owner) : owner_(owner) {}

bool NVEQAnalysisController::Active(const GraphViewLink* graph) {
  return graph && graph->DisplayFlags() != 0 && graph->Started();
}

// The fourth graph is not asked, so on its own it does not keep the capture open.
bool NVEQAnalysisController::AnythingToDo() const {
  for (std::size_t i = 0; i < kShownGraphs; ++i) {
    if (Active(graphs_[i])) return true;
  }
  return scope_ || xyScope_ || phase_ || blockClient_;
}

std::int32_t NVEQAnalysisController::WantedChannelBits() const {
  std::int32_t bits = 0;
  for (const GraphViewLink* graph : graphs_) {
    if (Active(graph)) bits |= graph->ChannelBits();
  }
  if (phase_) bits |= FFTProcessor::kMaximum;
  return bits;
}

// The display flag alone decides here, even for a graph that has not started.
bool NVEQAnalysisController::SpectrogramWanted() const {
  for (std::size_t i = 0; i < kShownGraphs; ++i) {
    if (graphs_[i] && (graphs_[i]->DisplayFlags() & GraphViewLink::kShowsSpectrogram)) return true;
  }
  return phase_ != nullptr;
}

void NVEQAnalysisController::SetRunning(bool run) {
  StreamListener* listener = owner_ ? owner_->GetStreamListener() : nullptr;
  if (!run) {
    running_ = false;
    if (listener) listener->CloseDriver();
    return;
  }
  // The processor is reset only on the change from stopped to running, so a repeated start keeps
  // what it has gathered.
  if (!running_) {
    processor_.Reset();
    processor_.ResetPeaks();
  }
  running_ = listener && listener->OpenDriver(listener->CurrentDriver());
}

void NVEQAnalysisController::WindowStep() {
  processor_.ComputeSpectra();
  processor_.DecayPeaks();
  if (channelBits_ & FFTProcessor::kDifference) processor_.ComputeDifferenceSpectrum();
  for (GraphViewLink* graph : graphs_) {
    if (graph) graph->AddSpectrogramRow(&processor_);
  }
  // Restarted after the rows are added, because the graphs are handed the processor and must still
  // find this window's maximum.
  processor_.RestartMaximum();
}

void NVEQAnalysisController::ProcessBlock(float* const* channels, const bool*, std::int32_t, std::int32_t,
                                          std::int32_t frames) {
  if (!AnythingToDo()) {
    SetRunning(false);
    return;
  }
  channelBits_ = WantedChannelBits();
  const bool spectrogram = SpectrogramWanted();
  const std::int32_t hop = Hop();
  // Rounding up gives a short remainder its own step: 2500 frames at a hop of 1024 make steps of
  // 1024, 1024 and 452.
  const auto steps = static_cast<std::int32_t>(std::ceil(static_cast<float>(frames) / static_cast<float>(hop)));
  std::int32_t windows = 0;
  for (std::int32_t k = 0; k < steps; ++k) {
    const std::int32_t count = std::min(frames - k * hop, hop);
    const std::int32_t completed = processor_.AddBlock(channels[0], channels[1], channelBits_, k * hop, count, hop);
    windows += completed;
    if (completed && spectrogram) WindowStep();
  }
  if (blockClient_) {
    for (std::int32_t i = 0; i * kChunk < frames; ++i) {
      // Bytes 1 and 2 start at zero for each chunk, while byte 0 carries over between chunks and
      // blocks.
      record_[1] = record_[2] = 0;
      blockClient_->ProcessChunk(channels, std::min(frames - kChunk * i, kChunk), kChunk * i, record_.data());
    }
  }
  // With a spectrogram WindowStep has already done this, and a second pass would decay the peaks
  // again.
  if (!spectrogram) {
    processor_.ComputeSpectra();
    processor_.DecayPeaks();
    if (channelBits_ & FFTProcessor::kDifference) processor_.ComputeDifferenceSpectrum();
  }
  if (xyScope_ || phase_) processor_.ComputeCorrelation();
  for (GraphViewLink* graph : graphs_) {
    if (!graph) continue;
    if ((graph->DisplayFlags() & GraphViewLink::kShowsCurve) && windows > 0 && !graph->Paused()) {
      graph->UpdateSpectrumDisplay();
    }
    if (graph->GridRestyled() && graph->PaneShown()) graph->InvalidatePane();
    graph->ClearGridRestyled();
  }
  if (scope_) scope_->ProcessBlock(&processor_, frames);
  if (xyScope_) xyScope_->ProcessBlock(&processor_, frames);
  if (phase_) phase_->ProcessBlock(&processor_, windows);
  if (!spectrogram) processor_.RestartMaximum();
  processor_.ResetBlockExtremes();
}
