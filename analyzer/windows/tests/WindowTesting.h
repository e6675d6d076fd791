#pragma once
// What the tool windows' tests give a window in place of the program's
// parts: the ghost device's identity, and a window manager and an analysis
// controller that record what the window asks of them.

#include <cstdint>
#include <vector>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/Source/NVEQAnalysisController.h"

namespace windows_testing {

inline const DeviceInfo kGhost{u"Sonoptic", u"com_quvo_driver_ghost_Engine:42", -1, 0};

class RecordingWindowManager : public WindowManager {
 public:
  void ResizeToolArea(const Size& size) override { sizes.push_back(size); }
  void MakeActive(bool, std::int32_t) override {}
  bool HasSetup() const override { return true; }
  std::vector<Size> sizes;
};

class RecordingController : public NVEQAnalysisControllerClient {
 public:
  void SetGraphView1(GraphViewLink*) override {}
  void SetGraphView2(GraphViewLink*) override {}
  void SetGraphView3(GraphViewLink*) override {}
  void SetGraphView4(GraphViewLink*) override {}
  void SetScopeView(ScopeViewLink* view) override { scopeViews.push_back(view); }
  void SetXYScopeView(ScopeViewLink* view) override { xyViews.push_back(view); }
  void SetPhaseView(PhaseViewLink*) override {}
  void SetBlockClient(AnalysisBlockClient*) override {}
  void SetRunning(bool run) override { runs.push_back(run); }
  FFTProcessor* GetFFTProcessor() override { return nullptr; }
  std::vector<ScopeViewLink*> scopeViews;
  std::vector<ScopeViewLink*> xyViews;
  std::vector<bool> runs;
};

}  // namespace windows_testing
