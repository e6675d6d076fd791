// The spectrum tool's axes: the axis groups' fields on both graphs, the
// settings kept per view mode, and the frequency and level labels.

#include <cmath>

#include "analyzer/framework/SubView.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/FlyingEQReadout.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/SpectralFrequencyDrag.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/SpectralWindow.h"

namespace {

// Added to the engine's dB on the way to a graph and subtracted on the way back: with an offset of
// 24, a level of -60 is -36 on the graph's axis.
constexpr float kDisplayOffset = NVEQGraphView::kDisplayOffset;
// A level zoom of 1 shows 64 dB.
constexpr float kFullLevelSpan = 64.0f;
// A frequency label may reach this far past its graph's edges.
constexpr float kFrequencyLabelOverhang = 30;

std::unique_ptr<StringDisplay> SignedWholeNumbers() {
  // The format shows a sign and no decimals, so 12.4 reads +12.
  return std::make_unique<GeneralStringDisplay>(UString(u"%+0.0f"), UString(), 1.0);
}

AnalysisWindow::FieldRules ZoomRules(float value) {
  return {value, kSpectralZoomLimits.reset, kSpectralZoomLimits.minimum, kSpectralZoomLimits.maximum,
          std::make_unique<IncrementorZoom>(), std::make_unique<MouseTrackWarperZoom>(),
          std::make_unique<StringDisplayZoom>()};
}

// The frequency fields drag by the window's own rule, lent after the rules are set.
AnalysisWindow::FieldRules FrequencyRules(float value, const FieldLimits& limits) {
  return {value, limits.reset, limits.minimum, limits.maximum, std::make_unique<IncrementorSignal>(), nullptr,
          SignedWholeNumbers()};
}

AnalysisWindow::FieldRules LevelRules(float value, const FieldLimits& limits) {
  // Values and limits are in the engine's dB, so callers subtract kDisplayOffset from an axis
  // value before passing it.
  return {value,
          limits.reset,
          limits.minimum,
          limits.maximum,
          std::make_unique<IncrementorSignal>(),
          std::make_unique<GeneralMouseTrackWarper>(1.0f),
          SignedWholeNumbers()};
}

// This is the arithmetic middle even on a log axis: 20 to 20000 gives 10010.
float Centre(const GraphAxis& axis) { return (axis.min + axis.max) / 2; }

}  // namespace

void SpectralWindow::ConfigureAxisFields() {
  // Frequencies end at half the sample rate, so a usable rate of 48000 gives 24000. The mode is
  // passed too because the difference of the inputs has level limits of its own.
  const SpectralFieldLimits limits = SpectralFieldLimitsFor(UsableSampleRate(SampleRate()) * 0.5, view_.mode);
  // This refers into stored_ and is no copy, so the stored range must not be overwritten before
  // the graphs have taken it.
  const SpectralLevelRange& levels = stored_.LevelsFor(view_.mode);
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.SetFrequencyMin(stored_.frequencyMinimum);
    graph.SetFrequencyMax(stored_.frequencyMaximum);
  });
  OnBothGraphs([&](NVEQGraphView& graph) {
    // The minimum is written straight to the axis, so the plots are rebuilt explicitly afterwards.
    // The floor below goes in without the offset, matching how TakeStoredSettingsFromGraph saves
    // it.
    graph.Pane().yAxis.SetMinimum(levels.minimum + kDisplayOffset);
    graph.Pane().RebuildAllPlots();
    graph.SetLevelMax(levels.maximum + kDisplayOffset);
    graph.SetFloor(levels.floor);
  });

  // The fields are filled from the first graph and not from stored_, so they show the range the
  // graph ended up with.
  const GraphAxis& frequency = graph1_->Pane().xAxis;
  const GraphAxis& level = graph1_->Pane().yAxis;
  SetFieldRules(horizontal_.Zoom(), ZoomRules(graph1_->GetFrequencyZoom()));
  SetFieldRules(horizontal_.Position(), FrequencyRules(Centre(frequency), limits.frequencyOffset));
  SetFieldRules(horizontal_.Minimum(), FrequencyRules(frequency.min, limits.frequencyMinimum));
  SetFieldRules(horizontal_.Maximum(), FrequencyRules(frequency.max, limits.frequencyMaximum));
  for (NumericField* field : {&horizontal_.Position(), &horizontal_.Minimum(), &horizontal_.Maximum()}) {
    field->BorrowMouseTrackWarper(this);
  }
  // A span of 64 dB gives a zoom of 1 and a span of 32 dB gives 2. The offset cancels out in a
  // difference, so it is not subtracted here.
  SetFieldRules(vertical_.Zoom(), ZoomRules(kFullLevelSpan / (level.max - level.min)));
  SetFieldRules(vertical_.Position(), LevelRules(Centre(level) - kDisplayOffset, limits.levelOffset));
  SetFieldRules(vertical_.Maximum(), LevelRules(level.max - kDisplayOffset, limits.levelMaximum));
  SetFieldRules(vertical_.Minimum(), LevelRules(level.min - kDisplayOffset, limits.levelMinimum));
  floorField_.SetValue(graph1_->GetFloor());
  // The default follows the view mode, because the limits were made for it.
  floorField_.SetDefaultValue(limits.floor.reset);
}

bool SpectralWindow::ZoomFrequency(float value) {
  // Zooming or centring moves both ends of the axis, so the two limit fields are refreshed
  // afterwards. Changing one end works the other way round and refreshes the zoom and position
  // fields.
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyZoom(value); });
  ShowFrequencyLimits();
  return true;
}

bool SpectralWindow::CentreFrequency(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyCentre(value); });
  ShowFrequencyLimits();
  return true;
}

bool SpectralWindow::LowestFrequency(float value) {
  // The negated test also refuses NaN, which fails every ordered comparison. With a maximum of
  // 1000, a minimum of 999.9995 is refused because it is closer than the gap. The graphs are
  // untouched on refusal.
  if (!(value < graph1_->Pane().xAxis.max - kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyMin(value); });
  ShowFrequencyRange();
  return true;
}

bool SpectralWindow::HighestFrequency(float value) {
  // The first graph's minimum is enough to check against, since both graphs are given the same
  // range.
  if (!(value > graph1_->Pane().xAxis.min + kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyMax(value); });
  ShowFrequencyRange();
  return true;
}

bool SpectralWindow::ZoomLevel(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelZoom(value); });
  ShowLevelLimits();
  return true;
}

bool SpectralWindow::CentreLevel(float value) {
  // The field holds the engine's dB, while the graphs expect display levels.
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelCentre(value + kDisplayOffset); });
  ShowLevelLimits();
  return true;
}

bool SpectralWindow::LowestLevel(float value) {
  // The axis end is brought back to the engine's dB before comparing. With an offset of 24, a
  // display maximum of 24 means 0 dB, so -0.0005 is refused and -1 is accepted.
  if (!(value < graph1_->Pane().yAxis.max - kDisplayOffset - kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.Pane().yAxis.SetMinimum(value + kDisplayOffset);
    graph.Pane().RebuildAllPlots();
  });
  ShowLevelRange();
  return true;
}

bool SpectralWindow::HighestLevel(float value) {
  // With an offset of 24, a display minimum of -72 means -96 dB, so the maximum must lie above
  // -95.999.
  if (!(value > graph1_->Pane().yAxis.min - kDisplayOffset + kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelMax(value + kDisplayOffset); });
  ShowLevelRange();
  return true;
}

void SpectralWindow::ShowFrequencyLimits() {
  horizontal_.Minimum().SetValue(graph1_->Pane().xAxis.min);
  horizontal_.Maximum().SetValue(graph1_->Pane().xAxis.max);
  LayoutFrequencyLabels();
}

void SpectralWindow::ShowLevelLimits() {
  vertical_.Minimum().SetValue(graph1_->Pane().yAxis.min - kDisplayOffset);
  vertical_.Maximum().SetValue(graph1_->Pane().yAxis.max - kDisplayOffset);
  LayoutLevelLabels();
}

void SpectralWindow::ShowFrequencyRange() {
  horizontal_.Zoom().SetValue(graph1_->GetFrequencyZoom());
  horizontal_.Position().SetValue(Centre(graph1_->Pane().xAxis));
  LayoutFrequencyLabels();
}

void SpectralWindow::ShowLevelRange() {
  const GraphAxis& level = graph1_->Pane().yAxis;
  vertical_.Zoom().SetValue(kFullLevelSpan / (level.max - level.min));
  vertical_.Position().SetValue(Centre(level) - kDisplayOffset);
  LayoutLevelLabels();
}

void SpectralWindow::TakeStoredSettingsFromGraph() {
  const GraphPane& pane = graph1_->Pane();
  stored_.frequencyMinimum = pane.xAxis.min;
  stored_.frequencyMaximum = pane.xAxis.max;
  // The view mode picks which range is overwritten; the other keeps its last values for when its
  // mode returns.
  SpectralLevelRange& levels = stored_.LevelsFor(view_.mode);
  // With an offset of 24, an axis from -36 to 24 is stored as -60 to 0. The floor is already in
  // stored units.
  levels = {pane.yAxis.min - kDisplayOffset, pane.yAxis.max - kDisplayOffset, graph1_->GetFloor()};
}

float SpectralWindow::WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum,
                                     float maximum) {
  // Fields are told apart by address, and the position field is the case left over.
  FrequencyField which = FrequencyField::kOffset;
  if (field == &horizontal_.Minimum()) which = FrequencyField::kMinimum;
  if (field == &horizontal_.Maximum()) which = FrequencyField::kMaximum;
  // The step comes from the axis as it stands at this call. On a log axis from 20 to 20000, a
  // pixel moves the minimum by 0.2 and the maximum by 200.
  return DraggedFrequency(which, graph1_->Pane().xAxis, value, movement, minimum, maximum);
}

void SpectralWindow::LayoutFrequencyLabels() {
  const unsigned budget = FrequencyLabelBudget(graph1_->GetSize().width);
  frequencyLabels_.clear();
  std::vector<SpectralAxisTick> ticks;
  for (NVEQGraphView* graph : {graph1_.get(), graph2_.get()}) {
    // Side by side, the second graph has its own stretch of the bottom edge and needs its own
    // labels. Stacked graphs share one horizontal extent, so the first graph's labels serve both.
    if (graph == graph2_.get() && view_.mode != kSpectralSideBySide) break;
    for (const SpectralAxisTick& tick : FrequencyTicks(graph->Pane().xAxis, graph->GetSize().width, budget)) {
      frequencyLabels_.push_back({tick, FormatAxisNumber(tick.extraDecimals, tick.step, tick.value), graph});
      ticks.push_back(tick);
    }
  }
  PlaceLabels(true);
  // The grid is made from the ticks just collected, so it must be rebuilt whenever the labels are.
  // Both graphs get the same lines, even while the second is hidden.
  const std::vector<float> grid =
      FrequencyGridLines(!graph1_->IsLinearFrequency(), UsableSampleRate(SampleRate()), ticks);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyGridLines(grid); });
}

void SpectralWindow::LayoutLevelLabels() {
  const unsigned budget = LevelLabelBudget(graph1_->GetSize().height);
  levelLabels_.clear();
  std::vector<float> grid;
  for (NVEQGraphView* graph : {graph1_.get(), graph2_.get()}) {
    // The reverse of the frequency labels: stacked graphs have separate vertical extents, while
    // graphs side by side share one.
    if (graph == graph2_.get() && view_.mode != kSpectralStacked) break;
    for (const SpectralAxisTick& tick : LevelTicks(graph->Pane().yAxis, graph->GetSize().height, budget)) {
      levelLabels_.push_back({tick, FormatAxisNumber(tick.extraDecimals, tick.step, tick.value), graph});
      grid.push_back(static_cast<float>(tick.value));
    }
  }
  PlaceLabels(false);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelGridLines(grid); });
}

void SpectralWindow::PlaceLabels(bool frequency) {
  const std::vector<AxisLabel>& labels = frequency ? frequencyLabels_ : levelLabels_;
  AxisLabelViews& views = frequency ? frequencyLabelViews_ : levelLabelViews_;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // View i shows record i, so the views can be reused from one layout to the next.
    TextView& view = views.At(*this, i);
    const AxisLabel& label = labels[i];
    const Rect graph = label.graph->GetFrame();
    Rect frame = view.GetFrame();
    bool shown = true;
    if (frequency) {
      // Doubling before rounding and halving after it snaps to half pixels: 100.3 becomes 100.5.
      frame.x = std::round(2 * (graph.x + label.tick.position - AxisLabelViews::kBelowSize.width / 2)) / 2;
      // This is the bottom edge that PlaceSpectralGraphs leaves for the plots, so stacked labels
      // land under the lower graph.
      frame.y = GetSize().height - 40;
      shown = frame.x >= graph.x - kFrequencyLabelOverhang &&
              RightEdge(frame) <= RightEdge(graph) + kFrequencyLabelOverhang;
    } else {
      frame.x = graph.x - 42;
      frame.y = std::round(graph.y + label.tick.position - AxisLabelViews::kLeftSize.height / 2);
      // A label reaching below its graph is hidden, which in the stacked mode keeps the upper
      // graph's labels out of the gap.
      shown = BottomEdge(frame) <= BottomEdge(graph);
    }
    view.SetPosition(frame.x, frame.y);
    view.SetText(label.text);
    view.SetVisible(shown);
  }
  // Views left over from a longer list would otherwise keep showing old text. An empty list hides
  // them from index 0.
  views.HideFrom(labels.size());
}

std::vector<const TextView*> SpectralWindow::ShownLabelViews(bool frequency) const {
  std::vector<const TextView*> shown;
  for (const auto& view : (frequency ? frequencyLabelViews_ : levelLabelViews_).Views()) {
    if (view->State().VisibleFlag()) shown.push_back(view.get());
  }
  return shown;
}
void SpectralWindow::LayoutRefresh() {
  readout1_->PlaceNearHandle();
  readout2_->PlaceNearHandle();
  horizontal_.Zoom().SetValue(graph1_->GetFrequencyZoom());
  horizontal_.Position().SetValue(Centre(graph1_->Pane().xAxis));
  // Label budgets and tick positions depend on the graphs' sizes, so the labels need a new layout
  // even when the axis ranges have not changed.
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}
