// Each tool window of the program headless at 1000 x 600 (some also in
// other modes and sizes), fed by the
// analysis controller and engine with a 1 kHz sine on the left input and the
// same 90 degrees behind on the right. One tick is what the program does
// every 1/60 s: a captured block through the controller (engine and views)
// and the paint that follows. Beside it, in the same run with rounds
// alternating, the engine's own cost for the same blocks: a second controller
// doing the same engine work (hops, spectra, correlation, transfer function,
// the scopes' trigger search and copies) for views that draw nothing. Blocks: 3200
// frames at 48 kHz and 12800 at 192 kHz (one tick's worth), and the whole
// 32768-frame ring at 192 kHz (eight hops at once). The 1 kHz sine divides
// both rates, so a triggered picture stays as it was and a tool that repaints
// only what changed shows its cost without a trace to redraw. A 997 Hz sine
// and noise move the picture every block: these moving rows come first, for
// every tool at 1000 x 600 and at 1920 x 1080.
// Prints the median and 99th percentile per tick, the ratio of the medians
// and the share of the 16.7 ms budget. The line plots of the XY scope and
// the phase tool build a picture that costs more than a frame's worth over
// several ticks and show it once whole: for them also the pictures shown a
// second, a tick counted as 1/60 s.
// Targets: p99 under a quarter of the budget at 48 kHz, moving or not, the
// 32768-frame block inside the budget, ratio at most 3.
//
// The tools are those of the program's factory table, so a tool window
// joins by being in the table; "frame" is the bare frame with a plot that
// repaints every block, the harness's own floor (the engine does next to
// nothing for it, so its ratio says nothing). The spectrum tool also runs in
// Shared with its spectrogram at 1000 x 600 and 1920 x 1080, and side by side
// with a floor change every tick, which repaints every spectrogram line of
// both graphs; the phase tool in each plot and form.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/View.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/PhaseWindow.h"
#include "analyzer/windows/ScopeCapture.h"
#include "analyzer/windows/ScopeWindowXY.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/SpectralWindow.h"
#include "analyzer/windows/ToolWindows.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/Percentile.h"
#include "bench/support/StopSignals.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Size kDefaultSize{1000, 600};
constexpr Size kLargeSize{1920, 1080};
constexpr double kBudgetMs = 1000.0 / 60;
constexpr int kRounds = 6;
constexpr int kTicksPerRound = 40;
constexpr int kWarmUpTicks = 20;

// A frequency of 0 stands for white noise on both inputs.
struct Scenario {
  const char* name;
  std::uint32_t rate;
  std::int32_t frames;
  double frequency;
};

constexpr double kNoise = 0;

constexpr Scenario kMovingScenarios[] = {
    {"48 kHz, 3200, 997 Hz", 48000, 3200, 997},
    {"48 kHz, 3200, noise", 48000, 3200, kNoise},
};

constexpr Scenario kSteadyScenarios[] = {
    {"48 kHz, 3200 frames", 48000, 3200, 1000},
    {"192 kHz, 12800 frames", 192000, 12800, 1000},
    {"192 kHz, 32768-frame ring", 192000, 32768, 1000},
};

// What a scope view asks of the engine each block, without plotting or
// metering: the triggered copy and the tail fill of its capture. The
// oscilloscope's defaults: 3000 samples after the trigger point, waveform
// recognition 2; the XY scope's: every trace point, no recognition.
class EngineSideCapture final : public ScopeViewLink {
 public:
  static constexpr std::int32_t kScopeLength = ScopeCapture::kPreTriggerSamples + 3000 + 1;

  EngineSideCapture(std::int32_t length, std::int32_t stabilisation)
      : stabilisation_(stabilisation), left_(ScopeCapture::kTracePoints), right_(ScopeCapture::kTracePoints) {
    capture_.SetDestinations(left_.data(), right_.data());
    capture_.SetWindowLength(length);
  }
  void ProcessBlock(FFTProcessor* engine, std::int32_t frames) override {
    capture_.Process(*engine, frames, stabilisation_, Grandel::CurrentTime());
  }

 private:
  ScopeCapture capture_;
  std::int32_t stabilisation_;
  std::vector<float> left_, right_;
};

// Views that take the engine's results and do nothing with them.

class SilentPhase final : public PhaseViewLink {
 public:
  void ProcessBlock(FFTProcessor*, std::int32_t) override {}
};

class SilentBlockClient final : public AnalysisBlockClient {
 public:
  void ProcessChunk(float* const*, std::int32_t, std::int32_t, std::uint8_t*) override {}
};

// Asks the engine for what the tool's graph asks, and draws nothing.
class SilentGraph final : public GraphViewLink {
 public:
  explicit SilentGraph(GraphViewLink* graph) : graph_(graph) {}
  std::int32_t DisplayFlags() const override { return graph_->DisplayFlags(); }
  bool Started() const override { return graph_->Started(); }
  std::int32_t ChannelBits() const override { return graph_->ChannelBits(); }
  bool Paused() const override { return graph_->Paused(); }
  bool GridRestyled() const override { return false; }
  void ClearGridRestyled() override {}
  bool PaneShown() const override { return false; }
  void InvalidatePane() override {}
  void UpdateSpectrumDisplay() override {}
  void AddSpectrogramRow(FFTProcessor*) override {}

 private:
  GraphViewLink* graph_;
};

// What the tool window attaches goes to the controller that feeds it, and
// silent stand-ins of the same kinds to the engine-only controller.
class ControllerTap final : public NVEQAnalysisControllerClient {
 public:
  ControllerTap(NVEQAnalysisController& tool, NVEQAnalysisController& engine) : tool_(tool), engine_(engine) {}

  void SetGraphView1(GraphViewLink* view) override { Graph(0, view, &NVEQAnalysisControllerClient::SetGraphView1); }
  void SetGraphView2(GraphViewLink* view) override { Graph(1, view, &NVEQAnalysisControllerClient::SetGraphView2); }
  void SetGraphView3(GraphViewLink* view) override { Graph(2, view, &NVEQAnalysisControllerClient::SetGraphView3); }
  void SetGraphView4(GraphViewLink* view) override { Graph(3, view, &NVEQAnalysisControllerClient::SetGraphView4); }
  void SetScopeView(ScopeViewLink* view) override {
    tool_.SetScopeView(view);
    engine_.SetScopeView(view ? &scope_ : nullptr);
  }
  void SetXYScopeView(ScopeViewLink* view) override {
    tool_.SetXYScopeView(view);
    engine_.SetXYScopeView(view ? &xyScope_ : nullptr);
  }
  void SetPhaseView(PhaseViewLink* view) override {
    tool_.SetPhaseView(view);
    engine_.SetPhaseView(view ? &phase_ : nullptr);
  }
  void SetBlockClient(AnalysisBlockClient* client) override {
    tool_.SetBlockClient(client);
    engine_.SetBlockClient(client ? &blockClient_ : nullptr);
  }
  void SetRunning(bool run) override { tool_.SetRunning(run); }
  FFTProcessor* GetFFTProcessor() override { return tool_.GetFFTProcessor(); }

 private:
  using GraphSetter = void (NVEQAnalysisControllerClient::*)(GraphViewLink*);
  void Graph(int index, GraphViewLink* view, GraphSetter set) {
    (tool_.*set)(view);
    graphs_[index] = view ? std::make_unique<SilentGraph>(view) : nullptr;
    (engine_.*set)(graphs_[index].get());
  }

  NVEQAnalysisController& tool_;
  NVEQAnalysisController& engine_;
  EngineSideCapture scope_{EngineSideCapture::kScopeLength, kStabiliseCrossCorrelation};
  EngineSideCapture xyScope_{ScopeCapture::kTracePoints, kStabiliseNone};
  SilentPhase phase_;
  SilentBlockClient blockClient_;
  std::unique_ptr<SilentGraph> graphs_[4];
};

// The bare frame: its backdrop and a black plot repainted every block.
class FrameOnlyWindow final : public AnalysisWindow {
 public:
  explicit FrameOnlyWindow(const AnalysisWindowArgs& args) : AnalysisWindow(args, FrameStyle{}) {
    plot_.AttachTo(*this, kPlotOrigin);
    plot_.SetVisible(true);
    SetMainView(&plot_);
    Open();
  }
  ~FrameOnlyWindow() override { CloseFrame(); }

  bool NumericFieldChanged(NumericField*, float, std::int32_t) override { return false; }
  void AttachViews(NVEQAnalysisControllerClient& controller, bool attach) override {
    controller.SetBlockClient(attach ? &plot_ : nullptr);
  }

 private:
  class Plot final : public Grandel::View, public AnalysisBlockClient {
   public:
    void ProcessChunk(float* const*, std::int32_t, std::int32_t, std::uint8_t*) override { Invalidate(); }
    void Draw(Grandel::DrawingContext& context) override { context.FillRect(GetBounds(), kPlotBackingColor); }
  };
  Plot plot_;
};

// A tool window in one mode and size: what is set once it opened, and what
// each tick changes besides the block.
struct Row {
  using SetUp = std::function<void(AnalysisToolWindow&)>;
  using EachTick = std::function<void(AnalysisToolWindow&, int tick)>;
  using Building = std::function<bool(AnalysisToolWindow&)>;
  Row(std::string rowName, ToolWindowFactory rowFactory, Size rowSize = kDefaultSize, SetUp rowSetUp = {},
      EachTick rowEachTick = {})
      : name(std::move(rowName)),
        factory(std::move(rowFactory)),
        size(rowSize),
        setUp(std::move(rowSetUp)),
        eachTick(std::move(rowEachTick)) {}

  std::string name;
  ToolWindowFactory factory;
  Size size;
  SetUp setUp;
  EachTick eachTick;
  // For a plot that builds its picture over several ticks: whether it still does.
  Building building;
  // Rows added for the moving trace at the large size skip the steady pass.
  bool steady = true;
};

Row MovingOnly(Row row) {
  row.steady = false;
  return row;
}

void ShowSpectrogram(AnalysisToolWindow& window, std::int32_t viewMode) {
  auto& spectral = dynamic_cast<SpectralWindow&>(window);
  spectral.SetViewMode(viewMode);
  if ((spectral.Graph1().DisplayFlags() & NVEQGraphView::kSpectrogram) != 0) return;
  spectral.ShowSpectrogramLabel().MouseDown({0, 0}, 0, false);
  spectral.ShowSpectrogramLabel().MouseUp(0);
}

// Typed into the floor field, a step apart every tick.
void ChangeFloor(AnalysisToolWindow& window, int tick) {
  NumericField& floor = dynamic_cast<SpectralWindow&>(window).PanelFields().floor;
  floor.RequestValue(tick % 2 == 0 ? -80.0f : -79.0f, 0);
}

std::vector<Row> SpectrumRows(const ToolWindowFactory& factory) {
  return {
      {"spectrum", factory},
      MovingOnly({"spectrum 1920", factory, kLargeSize}),
      {"spectrum Shared+gram", factory, kDefaultSize,
       [](AnalysisToolWindow& w) { ShowSpectrogram(w, kSpectralShared); }},
      {"spectrum Shared+gram 1920", factory, kLargeSize,
       [](AnalysisToolWindow& w) { ShowSpectrogram(w, kSpectralShared); }},
      {"spectrum floor change 1920", factory, kLargeSize,
       [](AnalysisToolWindow& w) { ShowSpectrogram(w, kSpectralSideBySide); }, ChangeFloor},
  };
}

std::vector<Row> PhaseRows(const ToolWindowFactory& factory) {
  std::vector<Row> rows;
  for (const std::int32_t plot : {PhaseView::kScatter, PhaseView::kLine}) {
    for (const std::int32_t form : {0, 1}) {
      for (const Size& size : {kDefaultSize, kLargeSize}) {
        const std::string name = std::string("phase ") + (plot == PhaseView::kScatter ? "scatter" : "line") +
                                 (form == 1 ? " polar" : "") + (size.width == kLargeSize.width ? " 1920" : "");
        Row row{name, factory, size, [plot, form](AnalysisToolWindow& window) {
                  auto& phase = dynamic_cast<PhaseWindow&>(window);
                  phase.SetViewMode(plot);
                  phase.SetCoordinates(form);
                }};
        row.building = [](AnalysisToolWindow& window) {
          return dynamic_cast<PhaseWindow&>(window).GetPhaseView().BuildingLines();
        };
        rows.push_back(size.width == kLargeSize.width ? MovingOnly(row) : row);
      }
    }
  }
  return rows;
}

std::vector<Row> XYRows(const ToolWindowFactory& factory) {
  std::vector<Row> rows;
  for (const std::int32_t mode : {ScopeViewXY::kViewScatter, ScopeViewXY::kViewLine}) {
    for (const Size& size : {kDefaultSize, kLargeSize}) {
      const std::string name = std::string("XY scope ") + (mode == ScopeViewXY::kViewLine ? "line" : "scatter") +
                               (size.width == kLargeSize.width ? " 1920" : "");
      Row row{name, factory, size,
              [mode](AnalysisToolWindow& window) { dynamic_cast<ScopeWindowXY&>(window).SetViewMode(mode); }};
      row.building = [](AnalysisToolWindow& window) {
        return dynamic_cast<ScopeWindowXY&>(window).View().BuildingLines();
      };
      rows.push_back(size.width == kLargeSize.width ? MovingOnly(row) : row);
    }
  }
  return rows;
}

// The tool in its opening state at both sizes.
std::vector<Row> BothSizes(const std::string& name, const ToolWindowFactory& factory) {
  return {{name, factory}, MovingOnly({name + " 1920", factory, kLargeSize})};
}

std::vector<Row> Rows() {
  std::vector<Row> rows = BothSizes("frame", [](const AnalysisWindowArgs& args) -> std::unique_ptr<AnalysisToolWindow> {
    return std::make_unique<FrameOnlyWindow>(args);
  });
  const char* names[kToolCount] = {"spectrum", "oscilloscope", "XY scope", "phase"};
  const ToolWindowFactories builtIn = BuiltInToolWindows();
  for (std::int32_t tool = 0; tool < kToolCount; ++tool) {
    if (!builtIn[tool]) continue;
    std::vector<Row> toolRows = BothSizes(names[tool], builtIn[tool]);
    if (tool == 0) toolRows = SpectrumRows(builtIn[tool]);
    if (tool == 2) toolRows = XYRows(builtIn[tool]);
    if (tool == 3) toolRows = PhaseRows(builtIn[tool]);
    rows.insert(rows.end(), toolRows.begin(), toolRows.end());
  }
  return rows;
}

// The two inputs over whole seconds, so that the blocks run on without a seam
// (noise repeats after the second, which no picture can tell).
class Signal {
 public:
  Signal(std::uint32_t rate, std::int32_t longestBlock, double frequency)
      : rate_(rate), left_(rate + longestBlock), right_(left_.size()) {
    std::minstd_rand noise(45);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    for (std::size_t i = 0; i < left_.size(); ++i) {
      if (frequency == kNoise) {
        left_[i] = level(noise);
        right_[i] = level(noise);
        continue;
      }
      const double t = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
      left_[i] = static_cast<float>(0.5 * std::sin(t));
      right_[i] = static_cast<float>(0.5 * std::sin(t - std::numbers::pi / 2));
    }
  }
  // The next block's two channels.
  float* const* Next(std::int32_t frames) {
    channels_[0] = left_.data() + offset_;
    channels_[1] = right_.data() + offset_;
    offset_ = (offset_ + static_cast<std::uint32_t>(frames)) % rate_;
    return channels_;
  }

 private:
  std::uint32_t rate_;
  std::uint32_t offset_ = 0;
  std::vector<float> left_, right_;
  float* channels_[2] = {};
};

// A headless Setup window's tool area.
class Host {
 public:
  Host() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return DefWindowProcW(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = u"ToolWindowBench";
    RegisterClassExW(&windowClass);
    frame_ = CreateWindowExW(0, u"ToolWindowBench", u"tool window bench", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    root_.State().CreateChildWindow(frame_);
    root_.SetVisible(true);
    ShowWindow(frame_, SW_SHOW);
    toolArea_.AttachTo(root_, 0, 0);
    toolArea_.SetVisible(true);
  }
  ~Host() { DestroyWindow(frame_); }

  void Resize(const Size& size) {
    SetWindowPos(frame_, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                 SWP_NOMOVE | SWP_NOZORDER);
    root_.SetSize(size);
    toolArea_.SetSize(size);
  }

  Grandel::View& ToolArea() { return toolArea_; }
  // Paints what the block made dirty, as the message loop would.
  void Paint() {
    UpdateWindow(root_.State().Window());
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

 private:
  Grandel::UsesGdiPlus gdiplus_;
  HWND frame_ = nullptr;
  Grandel::View root_;
  Grandel::View toolArea_;
};

struct Figures {
  double toolMedian, toolP99, engineMedian, engineP99;
  // Of the measured ticks, those after which the plot showed a whole picture.
  double wholeShare;
};

Figures Measure(Host& host, NVEQAnalysisController& tool, NVEQAnalysisController& engine, const Scenario& scenario,
                const std::function<void(int)>& eachTick, const std::function<bool()>& building) {
  // Each side reads the signal on from where its own last block ended, so
  // both get the same blocks, and a tool's history of blocks never holds the
  // seam of blocks the other side took: that seam is a step in the signal,
  // which moves the whole spectrum for as long as the history holds it.
  Signal toolSignal(scenario.rate, scenario.frames, scenario.frequency);
  Signal engineSignal(scenario.rate, scenario.frames, scenario.frequency);
  const bool enabled[2] = {true, true};
  int tick = 0;
  auto toolTick = [&] {
    if (eachTick) eachTick(tick++);
    tool.ProcessBlock(toolSignal.Next(scenario.frames), enabled, 2, 0, scenario.frames);
    host.Paint();
  };
  auto engineTick = [&] { engine.ProcessBlock(engineSignal.Next(scenario.frames), enabled, 2, 0, scenario.frames); };
  for (int i = 0; i < kWarmUpTicks; ++i) {
    toolTick();
    engineTick();
  }
  const std::function<void()> ticks[2] = {toolTick, engineTick};
  std::vector<double> milliseconds[2];
  int whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < kTicksPerRound; ++i) {
        const auto start = Clock::now();
        ticks[side]();
        milliseconds[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (side == 0 && building && !building()) ++whole;
      }
    }
  }
  return {bench_support::Percentile(milliseconds[0], 0.5), bench_support::Percentile(milliseconds[0], 0.99),
          bench_support::Percentile(milliseconds[1], 0.5), bench_support::Percentile(milliseconds[1], 0.99),
          static_cast<double>(whole) / (kRounds * kTicksPerRound)};
}

// The program's resources where it looks for them: skins and texts.
void InstallResources(const std::filesystem::path& root) {
  const std::filesystem::path target = root / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
  std::filesystem::create_directories(target);
  for (const auto& file : std::filesystem::directory_iterator(PROGRAM_RESOURCES)) {
    std::filesystem::copy_file(file.path(), target / file.path().filename());
  }
  Grandel::ResourceLocator::Instance().Init();
  const char english[4] = {'e', 'n', 'U', 'S'};
  Grandel::ResourceLocator::Instance().SetLanguage(english);
}

// One row in one scenario: a fresh window on fresh controllers.
void MeasureRow(Host& host, DeviceGhost& ghost, Value& rate, const Row& entry, const Scenario& scenario) {
  NVEQAnalysisController tool(nullptr);
  NVEQAnalysisController engine(nullptr);
  tool.SetRateMultipleFor(scenario.rate);
  engine.SetRateMultipleFor(scenario.rate);
  rate.UpdateFromDeviceAndNotify(static_cast<float>(scenario.rate), 0);
  ControllerTap tap(tool, engine);
  std::unique_ptr<AnalysisToolWindow> window =
      entry.factory(AnalysisWindowArgs{&host.ToolArea(), &ghost, nullptr, &tap, entry.size.width, entry.size.height});
  if (!window) return;
  window->AttachToDevice();
  if (entry.setUp) entry.setUp(*window);
  host.Paint();
  std::function<void(int)> eachTick;
  if (entry.eachTick) eachTick = [&](int tick) { entry.eachTick(*window, tick); };
  std::function<bool()> building;
  if (entry.building) building = [&] { return entry.building(*window); };
  const Figures figures = Measure(host, tool, engine, scenario, eachTick, building);
  std::printf("%-27s %-26s %10.3f %10.3f %10.3f %10.3f %7.2f %8.1f%%", entry.name.c_str(), scenario.name,
              figures.toolMedian, figures.toolP99, figures.engineMedian, figures.engineP99,
              figures.toolMedian / std::max(figures.engineMedian, 1e-6), 100 * figures.toolP99 / kBudgetMs);
  if (building) std::printf(" %7.1f", 1000 / kBudgetMs * figures.wholeShare);
  std::printf("\n");
  std::fflush(stdout);
  window.reset();
  host.Paint();
}

}  // namespace

constexpr const char* kUsage =
    "usage: windows_bench [ROW]\n"
    "  each tool window headless fed a 1 kHz sine: each tick with its paint beside the engine's\n"
    "  own cost and the 16.7 ms budget; ROW keeps only the rows whose name starts with it\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {}, 1)) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  // Rows whose name starts with the argument alone, for profiling.
  const std::string only = argc > 1 ? argv[1] : "";
  platform::gui::headless::Use();
  platform::ScopedTestRoot root;
  stop.RemoveOnStop(root.Path());
  InstallResources(root.Path());
  Host host;
  DeviceGhost ghost(DeviceInfo{u"Sonoptic", u"com_quvo_driver_ghost_Engine:bench", -1, 0});
  Value* rate = ghost.GetGlobalValue(DeviceGhost::kSampleRate);

  std::printf("windows_bench: tool windows headless at %.0f x %.0f (1920: at %.0f x %.0f), one tick = a block\n",
              kDefaultSize.width, kDefaultSize.height, kLargeSize.width, kLargeSize.height);
  std::printf("through the controller (for \"floor change\" after typing a new floor)");
  std::printf(" and its paint,\nbeside the engine alone on the same blocks; %d alternating rounds of %d ticks.\n\n",
              kRounds, kTicksPerRound);
  // Moving pictures first, every tool at both sizes; then the steady ones at
  // the size each row names.
  const std::span<const Scenario> passes[2] = {kMovingScenarios, kSteadyScenarios};
  const char* titles[2] = {"moving trace", "steady picture"};
  for (int pass = 0; pass < 2; ++pass) {
    std::printf("%s\n%-27s %-26s %10s %10s %10s %10s %7s %9s %7s\n", titles[pass], "tool", "blocks", "tick ms",
                "tick p99", "engine ms", "eng. p99", "ratio", "p99/16.7", "pict/s");
    for (const Row& entry : Rows()) {
      if (!entry.name.starts_with(only) || (pass == 1 && !entry.steady)) continue;
      host.Resize(entry.size);
      for (const Scenario& scenario : passes[pass]) MeasureRow(host, ghost, *rate, entry, scenario);
    }
    std::printf("\n");
  }
  std::printf("targets: p99 under 25%% of the 16.7 ms budget at 48 kHz; the 32768-frame block inside it;\n");
  std::printf("ratio (tick over engine alone, medians) at most 3.\n");
  return 0;
}
