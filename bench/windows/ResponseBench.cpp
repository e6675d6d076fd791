// The analysis program answering its user while the XY scope draws lines of
// noise at 1920 x 1080: the kernel host with a PCI Express interface whose
// inputs 0 and 1 play the two channels of a file of noise, each its own, the
// registered driver, and QuvoSonoptic on an
// X server of its own, with the XY tool in its Line view chosen in its
// settings and its window dragged by the grow box to 1920 x 1080. Then, press
// after press, a click on the view menu's button and the time until its menu
// is on the screen, and Escape and the time until the menu is gone; and the
// program's share of one core over 5 s of drawing before the presses and
// over the presses. With --peer BUILD the program of that build tree takes
// turns with this one's, on the same rig.
// Targets: the 99th percentile of both within 50 ms; under one core.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/Percentile.h"
#include "bench/support/SonopticRun.h"
#include "bench/support/StopSignals.h"
#include "hardware/audio/WavFile.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int32_t kXYTool = 2;
constexpr int kLineView = 0;
// The tool window's size the presses are made at, and room for the Setup
// window around it.
constexpr int kToolWidth = 1920;
constexpr int kToolHeight = 1080;
constexpr SIZE kScreen{2560, 1440};
// Where the tool area starts in the Setup window's client area, below the
// selectors; the view menu's button in the tool window, by its centre: the
// panel stands 134 from the right and 10 down, the button 24 and 21 into it.
constexpr int kToolAreaTop = 115;
constexpr POINT kViewMenuButton{kToolWidth - 134 + 24, 10 + 21};
// The grow box, the 15 x 15 square at the tool window's bottom right.
constexpr int kGrowBox = 7;
constexpr double kTargetMs = 50;

// Ten seconds of noise at half of full scale, a stream of its own on each of
// two channels: the interface's own noise is the same on every input, and
// would draw one line.
bool WriteNoise(const std::filesystem::path& file) {
  constexpr std::uint32_t kRate = 48000;
  constexpr double kFullScale = 8388607.0;
  hardware::audio::WavAudio noise{kRate, 2, {}};
  std::minstd_rand random(45);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  noise.samples.resize(10 * kRate * noise.channels);
  for (std::int32_t& sample : noise.samples)
    sample = static_cast<std::int32_t>(std::lround(level(random) * kFullScale));
  return hardware::audio::WriteWav(file.string(), noise);
}

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Round {
  // Empty when the round went; else what failed.
  std::string failed;
  std::vector<double> menuMs, escapeMs;
  // Shares of a core: drawing alone, and while the user pressed.
  double drawing = 0, pressed = 0;
  int unanswered = 0;
};

// The Setup window on the screen and where its client area begins.
struct SetupWindow {
  ::Window window = 0;
  RECT frame{};
  POINT At(int x, int y) const { return {frame.left + x, frame.top + GetSystemMetrics(SM_CYMENU) + y}; }
};

// Drags the tool window's grow box to make the tool window 1920 x 1080;
// false when the Setup window did not grow to hold it in time.
bool DragGrowBox(platform::gui::testing::XTestDriver& driver, SetupWindow& setup) {
  const POINT from{setup.frame.right - kGrowBox, setup.frame.bottom - kGrowBox};
  const POINT to = setup.At(kToolWidth - kGrowBox, kToolAreaTop + kToolHeight - kGrowBox);
  driver.MoveTo(from);
  driver.ButtonDown(1);
  constexpr int kSteps = 16;
  for (int step = 1; step <= kSteps; ++step) {
    driver.MoveTo({from.x + (to.x - from.x) * step / kSteps, from.y + (to.y - from.y) * step / kSteps});
    driver.Sync();
  }
  driver.ButtonUp(1);
  const int wantedHeight = GetSystemMetrics(SM_CYMENU) + kToolAreaTop + kToolHeight;
  const RECT all{0, 0, kScreen.cx, kScreen.cy};
  const bool grown = driver.WaitForScreen(
      all,
      [&](cairo_surface_t*) {
        setup.frame = driver.FrameOf(setup.window);
        return setup.frame.right - setup.frame.left == kToolWidth &&
               setup.frame.bottom - setup.frame.top == wantedHeight;
      },
      10s);
  return grown;
}

// A program far behind its input may take a drag only in part: it is
// dragged again from where the grow box then is.
bool GrowTool(platform::gui::testing::XTestDriver& driver, SetupWindow& setup) {
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (DragGrowBox(driver, setup)) return true;
  }
  return false;
}

// One program's round: started, grown, `presses` presses, closed.
Round MeasureRound(const std::filesystem::path& root, const std::filesystem::path& build, int presses) {
  Round round;
  bench_support::SonopticRun program(root, {}, build);
  platform::gui::testing::XTestDriver driver;
  SetupWindow setup;
  setup.window = program.Shown() ? driver.FindWindow(tessaro_testing::kSonopticTitle, 0) : 0;
  if (setup.window == 0) {
    round.failed = "the program did not show its Setup window";
    return round;
  }
  setup.frame = driver.FrameOf(setup.window);
  if (!GrowTool(driver, setup)) {
    round.failed = "the tool window did not grow to 1920 x 1080";
    return round;
  }
  // Lines of noise at the new size a while before the presses.
  std::this_thread::sleep_for(2s);
  round.drawing = program.Load(5s);
  const POINT button = setup.At(kViewMenuButton.x, kToolAreaTop + kViewMenuButton.y);
  driver.MoveTo(button);
  driver.Sync();
  // Presses a little apart at random, so that they meet every part of a tick.
  std::minstd_rand random(45);
  std::uniform_int_distribution<int> pause(20, 60);
  const double cpuBefore = bench_support::CpuSeconds(program.Pid());
  const auto start = Clock::now();
  for (int press = 0; press < presses; ++press) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const auto clicked = Clock::now();
    driver.ButtonDown(1);
    driver.ButtonUp(1);
    const ::Window menu = driver.FindWindow("Menu", 5000);
    const auto opened = Clock::now();
    // A press never answered counts with the time it was waited for.
    round.menuMs.push_back(Milliseconds(opened - clicked));
    if (menu == 0) {
      ++round.unanswered;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const auto pressed = Clock::now();
    driver.KeyDown(VK_ESCAPE);
    driver.KeyUp(VK_ESCAPE);
    const bool gone = driver.WaitUntilGone(menu, 5s);
    const auto closed = Clock::now();
    round.escapeMs.push_back(Milliseconds(closed - pressed));
    if (!gone) ++round.unanswered;
  }
  const double used = bench_support::CpuSeconds(program.Pid()) - cpuBefore;
  round.pressed = used / std::chrono::duration<double>(Clock::now() - start).count();
  return round;
}

void PrintRound(const char* program, const Round& round) {
  if (!round.failed.empty()) {
    std::printf("%-7s %s\n", program, round.failed.c_str());
    return;
  }
  std::printf("%-7s %9.1f %9.1f %9.1f   %9.1f %9.1f %9.1f   %8.1f%% %8.1f%% %6d\n", program,
              bench_support::Percentile(round.menuMs, 0.5), bench_support::Percentile(round.menuMs, 0.99),
              bench_support::Percentile(round.menuMs, 1), bench_support::Percentile(round.escapeMs, 0.5),
              bench_support::Percentile(round.escapeMs, 0.99), bench_support::Percentile(round.escapeMs, 1),
              100 * round.drawing, 100 * round.pressed, round.unanswered);
  std::fflush(stdout);
}

}  // namespace

constexpr const char* kUsage =
    "usage: windows_response_bench [--presses N] [--rounds R] [--peer BUILD]\n"
    "  QuvoSonoptic on the rig, its XY scope drawing lines of noise at 1920 x 1080: the time from a click\n"
    "  to the view menu on the screen, from Escape to the menu gone (N presses, 100 by default), and its\n"
    "  share of a core; R rounds (2 by default), each with the program of BUILD after this one's when given\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage,
                                                       {{"--presses", true}, {"--rounds", true}, {"--peer", true}})) {
    return *ending;
  }
  auto& stop = bench_support::StopSignals::Take();
  int presses = 100;
  int rounds = 2;
  std::optional<std::filesystem::path> peer;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--presses") presses = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--peer") peer = std::filesystem::absolute(argv[i + 1]);
  }
  if (!std::getenv("TESSARO_BUILD_DIR")) setenv("TESSARO_BUILD_DIR", BUILD_DIR, 1);
  tessaro_testing::SonopticRig rig(kScreen);
  stop.RemoveOnStop(rig.Root());
  if (!rig.Problem().empty()) {
    std::fprintf(stderr, "windows_response_bench: %s\n", rig.Problem().c_str());
    return 1;
  }
  const std::filesystem::path noise = rig.Root() / "noise.wav";
  if (!WriteNoise(noise)) {
    std::fprintf(stderr, "windows_response_bench: could not write %s\n", noise.c_str());
    return 1;
  }
  for (const char* input : {"0", "1"}) {
    const std::string source = std::string("source 1 ") + input + " wav " + noise.string() + " " + input;
    if (rig.Kernel().Command(source) != "ok") {
      std::fprintf(stderr, "windows_response_bench: the interface refused '%s'\n", source.c_str());
      return 1;
    }
  }
  tessaro_testing::ChooseSonopticTool(kXYTool, [](Grandel::Preference& preference) {
    preference.SetInt(Grandel::PreferenceKey("XYViewMode"), kLineView);
    preference.SetInt(Grandel::PreferenceKey("SetupWindowTop"), 0);
    preference.SetInt(Grandel::PreferenceKey("SetupWindowLeft"), 0);
  });

  std::printf("windows_response_bench: QuvoSonoptic's XY scope drawing lines of noise at %d x %d on the rig;\n",
              kToolWidth, kToolHeight);
  std::printf("%d presses a round: a click to the view menu on the screen, Escape to the menu gone (ms);\n", presses);
  std::printf("the program's share of a core over 5 s of drawing before them, and over them.\n\n");
  std::printf("%-7s %9s %9s %9s   %9s %9s %9s   %9s %9s %6s\n", "program", "menu", "menu p99", "worst", "Escape",
              "Esc. p99", "worst", "CPU", "pressed", "missed");
  const std::filesystem::path ours = bench_support::BuildDir();
  bool answered = true;  // every round measured and every press answered
  const auto measure = [&](const char* program, const std::filesystem::path& build) {
    const Round round = MeasureRound(rig.Root(), build, presses);
    PrintRound(program, round);
    answered = answered && round.failed.empty() && round.unanswered == 0;
  };
  for (int round = 0; round < rounds; ++round) {
    measure("this", ours);
    if (peer) measure("peer", *peer);
  }
  std::printf("\ntargets: the 99th percentile of both within %.0f ms; CPU under one core (100%%)\n", kTargetMs);
  return answered ? 0 : 1;
}
