// sonoptic-analyze: the analysis program's engine over a recording. Prints per
// input the strongest spectral peaks and the correlation of the two inputs;
// with --trigger the oscilloscope's trigger points, with --eq a band set's
// response.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/Source/NVEQKernel.h"
#include "tools/command-line/CommandLine.h"
#include "tools/sonoptic-analyze/Analysis.h"
#include "tools/sonoptic-analyze/EqBandSet.h"

namespace {

const tools::CommandLine kCommandLine(
    "sonoptic-analyze",
    "usage:\n"
    "  sonoptic-analyze FILE.wav [--peaks N] [--trigger LEVEL,SLOPE[,COMPARE]]\n"
    "  sonoptic-analyze --eq BANDS.txt [--rate HZ]\n"
    "The first two channels of the file are the left and right inputs (a mono file is both).\n"
    "--peaks: how many peaks per input (3). --trigger: SLOPE rising, falling or both; COMPARE level or\n"
    "magnitude. --eq: one band a line, TYPE HZ GAIN_DB WIDTH [ORDER]; the response at third-octave\n"
    "centres from 20 Hz at --rate (48000).\n"
    "Exit codes: 0 done, 1 the file could not be analysed, 2 bad arguments.\n");

// The first trigger points printed per input; the count covers them all.
constexpr std::size_t kTriggersShown = 64;

int Usage(const std::string& problem) { return kCommandLine.Refuse(problem); }

// The whole text has to be the number: "3x" stops before the end and fails, and so does an empty
// text. std::from_chars skips no leading spaces and takes no plus sign. The range is left to the
// caller.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

void PrintPeaks(const char* name, const std::vector<sonoptic::SpectralPeak>& peaks) {
  std::printf("%s:", name);
  if (peaks.empty()) std::printf(" no peak");
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    // The separator goes before each peak but the first, giving "left: F Hz L dB, F Hz L dB". The
    // tests parse this form, so a change here has to be made there as well.
    std::printf("%s %.2f Hz %.2f dB", i ? "," : "", peaks[i].hertz, peaks[i].decibels);
  }
  std::printf("\n");
}

void PrintTriggers(const char* name, const std::vector<std::int64_t>& points) {
  std::printf("trigger %s: %zu points", name, points.size());
  // The colon belongs to the first point, so an empty list ends after "0 points".
  for (std::size_t i = 0; i < points.size() && i < kTriggersShown; ++i) {
    std::printf("%s%lld", i ? " " : ": ", static_cast<long long>(points[i]));
  }
  std::printf("\n");
}

int AnalyzeFile(const std::string& file, int peaks, const std::optional<sonoptic::TriggerRequest>& trigger) {
  sonoptic::SoundData sound;
  const std::string error = sonoptic::ReadSoundFile(file, &sound);
  // A read error goes to stderr and ends with 1 before anything is printed to stdout.
  if (!error.empty()) {
    std::cerr << "sonoptic-analyze: " << error << "\n";
    return 1;
  }
  const sonoptic::AnalysisReport report = sonoptic::Analyze(sound, peaks, trigger);
  std::printf("file: %s, %.0f Hz, %d channels, %zu frames, %d windows\n", file.c_str(), sound.sampleRate,
              sound.fileChannels, sound.left.size(), report.windows);
  // Not an error: the remaining lines still follow, so the output keeps its shape for short files.
  if (report.windows == 0) std::printf("shorter than one analysis window: no spectrum\n");
  PrintPeaks("left", report.leftPeaks);
  PrintPeaks("right", report.rightPeaks);
  std::printf("correlation: %.5f\n", report.correlation);
  if (trigger) {
    PrintTriggers("left", report.leftTriggers);
    PrintTriggers("right", report.rightTriggers);
  }
  return 0;
}

int Response(const std::string& file, float rate) {
  sonoptic::EqBandSet bands;
  bands.SetSampleRate(rate);
  const std::string error = bands.Read(file);
  if (!error.empty()) {
    std::cerr << "sonoptic-analyze: " << error << "\n";
    return 1;
  }
  // The kernel gets the same rate as the band set, because the bands hand over their frequencies
  // as angles relative to that rate.
  const NVEQKernel kernel(rate);
  std::vector<float> hertz;
  // Each centre is computed from its index rather than from the one before, so rounding does not
  // build up. Index 17 gives 20 * 2^(17/3) = 1015.9 Hz; at 48000 the last is index 30, 20480 Hz,
  // as the next would pass 24000.
  for (int third = 0; 20.0 * std::pow(2.0, third / 3.0) < rate / 2; ++third) {
    hertz.push_back(static_cast<float>(20.0 * std::pow(2.0, third / 3.0)));
  }
  std::vector<float> levels(hertz.size());
  kernel.ComputeMagnitudeResponse(bands, hertz.data(), levels.data(), static_cast<std::uint32_t>(hertz.size()), 0x7F);
  std::printf("eq: %d bands at %.0f Hz\n", bands.Count(), rate);
  for (std::size_t i = 0; i < hertz.size(); ++i) std::printf("%10.1f Hz %8.2f dB\n", hertz[i], levels[i]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  // Built after TakeCommon, which receives a pointer to argc and may end the program itself.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string file, eqFile;
  int peaks = 3;
  float rate = 48000;
  std::optional<sonoptic::TriggerRequest> trigger;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takesValue = arg == "--peaks" || arg == "--trigger" || arg == "--eq" || arg == "--rate";
    // Values are consumed together with their option below, so a negative trigger level is not
    // mistaken for an unknown option here.
    if (arg.starts_with("-") && !takesValue) return Usage("unknown option " + arg);
    // This check is what makes each args[++i] below stay within the vector.
    if (takesValue && i + 1 == args.size()) return Usage(arg + " needs a value");
    if (arg == "--peaks") {
      if (!ParseNumber(args[++i], &peaks) || peaks < 1 || peaks > 100) {
        // The index has already moved on, so args[i] is the refused value while arg still refers
        // to the option.
        return Usage("--peaks takes 1 to 100, not '" + args[i] + "'");
      }
    } else if (arg == "--trigger") {
      // A repeated --trigger starts again from a default request, so nothing of the earlier one is
      // left over.
      trigger.emplace();
      const std::string error = sonoptic::ParseTrigger(args[++i], &*trigger);
      if (!error.empty()) return Usage(error);
    } else if (arg == "--eq") {
      eqFile = args[++i];
    } else if (arg == "--rate") {
      // std::from_chars accepts "nan", and the negated range refuses it.
      if (!ParseNumber(args[++i], &rate) || !(rate >= 8000 && rate <= 768000)) {
        return Usage("--rate takes 8000 to 768000 Hz, not '" + args[i] + "'");
      }
    } else if (file.empty()) {
      file = arg;
    } else {
      return Usage("unexpected argument " + arg + " (one sound file at a time)");
    }
  }
  // Decided after the loop, so the options may come in any order and bad arguments are refused
  // before a file is opened. The rate serves only the band response; a recording brings its own.
  if (!eqFile.empty()) return file.empty() ? Response(eqFile, rate) : Usage("--eq takes no sound file");
  if (file.empty()) return Usage("no sound file");
  return AnalyzeFile(file, peaks, trigger);
}
