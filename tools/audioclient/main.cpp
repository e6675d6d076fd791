// audioclient: a small real client of the control device. It takes the
// interface named with --interface (by slot or identifier), else the lowest slot whose engine accepts the
// properties, sets them as a 'KERN' client, then as an 'IOIO' client records
// chosen inputs to a WAV file and plays a WAV file to chosen outputs for a given
// time, and prints the interface, the engine properties, the periods it was
// called for and the take's continuity (the periods lost and the longest gap);
// with --period-times it writes when each period came.
//
// A take is the whole periods of the time asked that the interface runs, from
// its first period; a period the driver lost (never handed over, or played
// late) counts as lost, and so do those of a take that stops before it has
// them all (the engine's properties were set anew), which says why.
//
// Exit codes: 0 periods arrived, 1 no interface could be used, the engine
// changed as the run started, or no period arrived, 2 bad arguments, 3 audio was lost or the take stopped early (unless
// --allow-loss), 4 the interface was pulled during the run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "hardware/audio/WavFile.h"
#include "tools/audioclient/InterfaceWatch.h"
#include "tools/command-line/CommandLine.h"
#include "tools/command-line/InputFile.h"
#include "tools/command-line/OutputFile.h"
#include "tools/command-line/RigCheck.h"
#include "tools/common/ChannelList.h"
#include "tools/common/EngineValues.h"
#include "tools/common/InterfaceChoice.h"
#include "tools/common/InterfaceClock.h"
#include "tools/lossmeter/PeriodLossMeter.h"
#include "tools/lossmeter/PeriodTimes.h"

namespace {

namespace sab = SharedAudioBuffer;
using hardware::audio::ReadWav;
using hardware::audio::WavAudio;
using hardware::audio::WriteWav;

using tools::kExitUsage;
constexpr int kExitInterfacePulled = 4;
// How long a take waits for its first period before it ends without one.
constexpr std::chrono::seconds kFirstPeriodPatience{5};
// How much longer than its time a take waits for the rest of its periods.
constexpr std::chrono::seconds kLatePeriodsPatience{2};

struct Options {
  std::string interface;
  double seconds = 3;
  std::string record;
  std::vector<int> inputs{0};
  std::string play;
  std::vector<int> outputs{0};
  std::int32_t frames = 256;
  std::int32_t rate = kUnchangedProperties.fCurrentSamplingRate;  // the interface's own unless --rate
  std::int32_t channels = 32;
  bool timerPacing = false;
  bool allowLoss = false;  // for runs under load: loss is reported, not failed
  std::string periodTimes;
};

// What the audio thread works on; it is the only writer while audio runs.
struct Session {
  const Options* options;
  std::int32_t* buffer = nullptr;
  std::uint32_t frames = 0;
  WavAudio recorded;
  std::uint64_t takePeriods = 0;          // the take's length in whole periods of the interface
  std::optional<std::uint64_t> firstRan;  // the driver's count of the client's periods at the take's first
  std::size_t recordLimit = 0;
  WavAudio playing;
  std::size_t playPosition = 0;
  std::atomic<std::uint64_t> periods{0};
  std::unique_ptr<lossmeter::PeriodLossMeter> loss;
  std::unique_ptr<lossmeter::PeriodTimes> times;  // with --period-times
  audioclient::InterfaceWatch* watch = nullptr;
};

const tools::CommandLine kCommandLine(
    "audioclient",
    "usage: audioclient [--root DIR] [--interface SLOT|IDENTIFIER] [--seconds S] [--record FILE.wav] [--inputs 0,1]\n"
    "                   [--play FILE.wav] [--outputs 0,1] [--frames N] [--rate HZ] [--channels N] [--timer]\n"
    "                   [--allow-loss] [--period-times FILE] [--verbose]\n"
    "Records inputs to a WAV file and plays a WAV file to outputs through an interface of the rig.\n"
    "  --interface SLOT|IDENTIFIER\n"
    "                  the interface in that slot or with that identifier, as kernelhost-ctl list shows them\n"
    "                  (default: the lowest slot whose engine takes the properties)\n"
    "  --seconds S     how long audio runs (default 3)\n"
    "  --frames N      frames per period: 16 to 4096 in steps of 4 (default 256)\n"
    "  --rate HZ       44100, 48000, 88200, 96000, 176400 or 192000 (default: the rate the interface runs);\n"
    "                  another sets the interface's clock to it first, as a host program does\n"
    "  --channels N    the engine's channels each way, 1 to 128 (default 32)\n"
    "  --timer         timer pacing instead of the interface's interrupt\n"
    "  --allow-loss    lost audio is reported but does not fail the run\n"
    "  --period-times FILE\n"
    "                  after the run, when each period came: one line a call, in order, in nanoseconds on the\n"
    "                  monotonic clock (recorded frame f came with call f / frames)\n"
    "  --verbose       the driver library's log lines on standard error too (they always go to the log file)\n"
    "Exit codes: 0 periods arrived, 1 no interface could be used, the engine changed as the run started or no\n"
    "period arrived, 2 bad arguments, 3 audio was lost, 4 the interface was pulled during the run.\n");

// Empty when `text` is a whole number the engine takes for `option`; else why not.
std::string ReadEngineValue(const std::string& option, const char* text, std::int32_t* into,
                            std::string (*whyRefused)(long long)) {
  const auto number = tools::ParseWholeNumber(text);
  if (!number) return option + " takes a whole number, not '" + text + "'";
  if (auto problem = whyRefused(*number); !problem.empty()) return option + ": " + problem;
  *into = static_cast<std::int32_t>(*number);
  return "";
}

// The options that take a value.
constexpr std::string_view kValueOptions[] = {"--interface", "--seconds", "--record", "--period-times", "--inputs",
                                              "--play",      "--outputs", "--frames", "--rate",         "--channels"};

// Empty when the arguments are good; else what is wrong with them.
std::string Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--timer") {
      options->timerPacing = true;
      continue;
    }
    if (arg == "--allow-loss") {
      options->allowLoss = true;
      continue;
    }
    if (!arg.starts_with("--")) return "unexpected argument '" + arg + "'";
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) == std::end(kValueOptions)) {
      return "unknown option " + arg;
    }
    if (i + 1 == argc) return arg + " needs a value";
    const char* value = argv[++i];
    const auto channels = tools::ParseChannelList(value);
    if ((arg == "--inputs" || arg == "--outputs") && !channels) {
      return arg + " takes channel numbers such as 0,1, not '" + value + "'";
    }
    std::string problem;
    if (arg == "--interface")
      options->interface = value;
    else if (arg == "--seconds") {
      const auto seconds = tools::ParseNumber(value);
      if (!seconds || *seconds <= 0) return "--seconds takes a time above 0, not '" + std::string(value) + "'";
      options->seconds = *seconds;
    } else if (arg == "--record")
      options->record = value;
    else if (arg == "--period-times")
      options->periodTimes = value;
    else if (arg == "--inputs")
      options->inputs = *channels;
    else if (arg == "--play")
      options->play = value;
    else if (arg == "--outputs")
      options->outputs = *channels;
    else if (arg == "--frames")
      problem = ReadEngineValue(arg, value, &options->frames, tools::WhyFramesRefused);
    else if (arg == "--rate")
      problem = ReadEngineValue(arg, value, &options->rate, tools::WhyRateRefused);
    else if (arg == "--channels")
      problem = ReadEngineValue(arg, value, &options->channels, tools::WhyChannelsRefused);
    if (!problem.empty()) return problem;
  }
  // The engine runs --channels each way, numbered from 0.
  if (auto problem = tools::ChannelsPastCounts(options->inputs, options->channels, options->outputs, options->channels,
                                               "the engine's");
      !problem.empty()) {
    return problem + " (--channels " + std::to_string(options->channels) + ")";
  }
  if (!options->play.empty()) {
    if (auto problem = tools::WhyNotReadable(options->play); !problem.empty()) return "cannot play: " + problem;
  }
  if (!options->record.empty()) {
    if (auto problem = tools::WhyNotWritable(options->record); !problem.empty()) return "cannot record: " + problem;
  }
  if (!options->periodTimes.empty()) {
    if (auto problem = tools::WhyNotWritable(options->periodTimes); !problem.empty()) {
      return "cannot keep the period times: " + problem;
    }
  }
  return "";
}

// One period: the half the driver just filled is read, the same half of the outputs is written.
void OnPeriod(NetIOServiceClient* client, void* user, std::uint32_t half) {
  auto* session = static_cast<Session*>(user);
  // The take is the interface's periods from its first, those the driver lost
  // included; it may still call once or twice past them before it stops.
  const AudioPeriods counted = client->GetAudioPeriods();
  if (!session->firstRan) session->firstRan = counted.ran;
  const std::uint64_t ofTake = counted.ran - *session->firstRan;
  if (ofTake >= session->takePeriods) {
    session->watch->Complete();
    return;
  }
  const std::uint64_t index = session->periods.fetch_add(1);
  if (index == 0) session->watch->Started();
  if (ofTake + 1 == session->takePeriods) session->watch->Complete();
  const auto now = lossmeter::PeriodLossMeter::Clock::now();
  session->loss->Period(half, now, lossmeter::DriverCount{counted.ran, counted.lost, counted.playedLate});
  if (session->times) session->times->Add(now);
  const Options& options = *session->options;
  for (std::uint32_t f = 0; f < session->frames && session->recorded.samples.size() < session->recordLimit; ++f) {
    for (int input : options.inputs) {
      session->recorded.samples.push_back(session->buffer[sab::InputOffset(input, half) / 4 + f] >> 8);
    }
  }
  const auto& play = session->playing;
  for (std::uint32_t f = 0; f < session->frames; ++f) {
    for (std::size_t k = 0; k < options.outputs.size(); ++k) {
      std::int32_t sample = 0;
      if (play.channels && session->playPosition + k < play.samples.size() && k < play.channels) {
        sample = play.samples[session->playPosition + k];
      }
      session->buffer[sab::OutputOffset(options.outputs[k], half) / 4 + f] = sample << 8;
    }
    if (play.channels) session->playPosition += play.channels;
  }
}

void OnEvent(void* watch, std::uint32_t type, const void* data, std::uint32_t size) {
  std::uint32_t value;
  std::memcpy(&value, data, 4);
  const char* names[] = {"http", "adapter stopping", "engine properties changed", "channel names changed",
                         "time-code format changed"};
  std::printf("event: %s\n", type < 5 ? names[type] : "unknown");
  audioclient::InterfaceWatch::OnEvent(watch, type, data, size);
}

// The engine as it stands before the take: its flags in words, then its numbers.
void PrintProperties(const AudioEngineProperties& p) {
  std::printf(
      "engine: clock %s, transfer %s, paced by %s, rate %d Hz (configured %d),\n"
      "        inputs %d of %d, outputs %d of %d, %d frames per period, safety offsets in %d out %d\n",
      p.fClockLocked ? "locked" : "not locked", p.fDMAEnabled ? "running" : "stopped",
      p.fEnableHWAudioInterrupts ? "the interrupt" : "the timer", p.fCurrentSamplingRate, p.fConfiguredSamplingRate,
      p.fComputerInCalcCh, p.fComputerInNumCh, p.fComputerOutCalcCh, p.fComputerOutNumCh, p.fSampleFramesPerCallback,
      p.fInSafetyOffset, p.fOutSafetyOffset);
}

int Fail(const std::string& what, int exitCode = 1) { return kCommandLine.Fail(what, exitCode); }

// Empty when the client's run joined the engine at `frames` per period; else why not.
std::string WhyRunNotAt(NetIOServiceClient& audio, std::uint32_t frames) {
  std::uint32_t joined = 0;
  if (!audio.GetAudioEngineProperty(kSelectorRunFrames, &joined)) return "the driver does not say the run's period";
  if (joined == 0) return "the engine dropped the run as it started (another program set its properties anew)";
  if (joined == frames) return "";
  return "the engine ran " + std::to_string(joined) + " frames per period as the run joined it, not the " +
         std::to_string(frames) + " read before (another program set the period meanwhile)";
}

// Who set the engine anew between `before` and `after`, in words, with the
// new rate as the clock of the interface in `slot` holds it: a take that set
// the rate (`rateAsked`) learns that another program replaced it.
std::string WhoSetTheEngine(const AudioEngineProperties& before, const AudioEngineProperties& after, int slot,
                            bool rateAsked) {
  std::string problem;
  const auto clock = tools::ReadInterfaceClock(slot, &problem);
  const std::int32_t rate = clock ? clock->setRate : after.fCurrentSamplingRate;
  if (rate == before.fCurrentSamplingRate) return "by another program or the interface's page";
  if (rateAsked) return tools::AnotherProgramSet(rate);
  return "the rate was set to " + std::to_string(rate) + " Hz, by another program or the interface's page";
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  Options options;
  if (auto problem = Parse(argc, argv, &options); !problem.empty()) return kCommandLine.Refuse(problem);
  Session session;
  session.options = &options;
  if (!options.play.empty()) {
    std::string error;
    auto wav = ReadWav(options.play, &error);
    if (!wav) return Fail("cannot play " + options.play + ": " + error, kExitUsage);
    session.playing = std::move(*wav);
  }
  // Before anything reaches into the root, which a wrong --root would fill with a new rig's folders.
  if (auto problem = tools::WhyNoRig(); !problem.empty()) return Fail(problem);
  AudioEngineProperties wanted{1,
                               0,
                               options.timerPacing ? 0 : 1,
                               options.rate,
                               options.rate,
                               options.channels,
                               options.channels,
                               options.channels,
                               options.channels,
                               options.frames,
                               32,
                               32};
  auto choice = tools::ChooseInterface(options.interface, wanted);
  if (!choice.refusals.empty() && choice.chosen) {
    std::printf("passed over:\n%s\n", tools::DescribeRefusals(choice.refusals).c_str());
  }
  if (!choice.chosen) return Fail(choice.problem);
  std::printf("interface: %s\n", choice.chosen->Describe().c_str());
  if (choice.clock) std::printf("%s\n", choice.clock->Describe().c_str());
  NetIOService service(choice.chosen->serviceId);
  const int slot = choice.chosen->listed.slot;
  // A take that ends before a period came says what it did to the interface's clock.
  const auto failed = [&choice, slot](const std::string& what, int exitCode = 1) {
    return Fail(what + tools::ClockLeftChanged(choice.clock, slot), exitCode);
  };

  audioclient::InterfaceWatch watch;
  session.watch = &watch;
  auto audio = NetIOServiceClient::Create(service, kClientTypeASIO, &watch, OnEvent);
  if (!audio->Open()) return failed("the driver refused an 'IOIO' client on " + choice.chosen->Describe());
  AudioEngineProperties now{};
  if (!audio->GetAudioEngineProperties(&now)) return failed("cannot read the engine properties");
  PrintProperties(now);
  // Another program may have set the engine anew since, to another rate
  // than the one asked for.
  if (options.rate != kUnchangedProperties.fCurrentSamplingRate && now.fCurrentSamplingRate != options.rate) {
    return Fail(tools::AnotherProgramSet(now.fCurrentSamplingRate) + " after this one set it to " +
                std::to_string(options.rate) + " Hz; nothing was recorded");
  }
  // Audio at the clock's rate would be taken for the engine's.
  if (auto problem = tools::WhyOffTheClock(slot, now.fCurrentSamplingRate, false); !problem.empty()) {
    return Fail(problem + ": the take is refused");
  }
  if (auto problem = tools::ChannelsPastCounts(options.inputs, now.fComputerInCalcCh, options.outputs,
                                               now.fComputerOutCalcCh, "the engine's");
      !problem.empty()) {
    return failed(problem, kExitUsage);
  }

  session.frames = static_cast<std::uint32_t>(now.fSampleFramesPerCallback);
  session.loss =
      std::make_unique<lossmeter::PeriodLossMeter>(double(now.fSampleFramesPerCallback) / now.fCurrentSamplingRate);
  session.recorded.rate = static_cast<std::uint32_t>(now.fCurrentSamplingRate);
  session.recorded.channels = static_cast<std::uint16_t>(options.inputs.size());
  const double periodSeconds = double(now.fSampleFramesPerCallback) / now.fCurrentSamplingRate;
  session.takePeriods = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(options.seconds / periodSeconds)));
  session.recordLimit = session.takePeriods * session.frames * options.inputs.size();
  session.recorded.samples.reserve(session.recordLimit + session.frames * options.inputs.size());
  if (!options.periodTimes.empty()) session.times = std::make_unique<lossmeter::PeriodTimes>(session.takePeriods);
  int runInputs = 0, runOutputs = 0;
  for (int c : options.inputs) runInputs = std::max(runInputs, c + 1);
  // A take that plays no file runs no output: silence it gave could only be
  // counted lost when the engine wrote it late.
  if (!options.play.empty()) {
    for (int c : options.outputs) runOutputs = std::max(runOutputs, c + 1);
  }
  void* buffer = nullptr;
  if (!audio->SetRunChannels(runInputs, runOutputs)) return failed("channels refused");
  if (!audio->CreateAudioBuffer(OnPeriod, &session, &buffer)) return failed("cannot share the audio buffer");
  session.buffer = static_cast<std::int32_t*>(buffer);
  const auto runStart = std::chrono::steady_clock::now();
  if (!audio->SetAudioEngineProperty(kPropertyRunState, 1)) return failed("audio did not start");
  // Every period of the run has the length the engine had as the run joined
  // it; another program may have set another since the properties were read,
  // and a file read at the one before would hold its audio at a wrong pitch.
  if (auto problem = WhyRunNotAt(*audio, session.frames); !problem.empty()) {
    audio->SetAudioEngineProperty(kPropertyRunState, 0);
    return failed(problem + ": the take stopped and recorded nothing; run it again");
  }
  std::printf("running: %g s from the first period\n", options.seconds);
  std::fflush(stdout);

  // The take's own pass of the clock runs once its first period came.
  std::string offTheClock;
  if (watch.WaitForFirstPeriod(kFirstPeriodPatience)) {
    offTheClock = tools::WhyOffTheClock(slot, now.fCurrentSamplingRate, true);
  }
  const auto end = offTheClock.empty()
                       ? watch.WaitWhileRunning(std::chrono::duration<double>(options.seconds) + kLatePeriodsPatience)
                       : audioclient::InterfaceWatch::End::kTimeUp;
  audio->SetAudioEngineProperty(kPropertyRunState, 0);
  if (const auto first = watch.StartedAt()) {
    std::printf("first period %.0f ms after the start\n",
                std::chrono::duration<double, std::milli>(*first - runStart).count());
  }
  audio->FreeAudioBuffer();
  // What the driver's calls brought, the take's loss included, is the continuity line's to say.
  std::printf("the driver called for %llu periods of the take's %llu\n",
              static_cast<unsigned long long>(session.periods.load()),
              static_cast<unsigned long long>(session.takePeriods));
  // What the engine and the clock run at now, for a take the engine dropped.
  AudioEngineProperties after = now;
  audio->GetAudioEngineProperties(&after);
  audio->Close();
  choice.settings->Close();
  if (!offTheClock.empty()) return Fail(offTheClock + ": the take is stopped and nothing is kept");
  // A take that recorded nothing leaves no file.
  if (!options.record.empty() && !session.recorded.samples.empty()) {
    if (!WriteWav(options.record, session.recorded)) return Fail("cannot write the recording");
    std::printf("recorded %zu frames of %zu inputs to %s\n", session.recorded.samples.size() / options.inputs.size(),
                options.inputs.size(), options.record.c_str());
  }
  if (session.times) {
    if (auto problem = session.times->WriteTo(options.periodTimes); !problem.empty()) return Fail(problem);
    std::printf("%s\n", session.times->Describe(options.periodTimes).c_str());
  }
  const lossmeter::PeriodLoss loss = lossmeter::AgainstTake(session.loss->Result(), session.takePeriods);
  std::printf("%s\n", lossmeter::Describe(loss).c_str());
  if (const std::string lost = lossmeter::DescribeLost(loss); !lost.empty()) std::printf("%s\n", lost.c_str());
  const std::string setAnew =
      end == audioclient::InterfaceWatch::End::kEnginePropertiesChanged
          ? WhoSetTheEngine(now, after, slot, options.rate != kUnchangedProperties.fCurrentSamplingRate)
          : "";
  if (end == audioclient::InterfaceWatch::End::kEnginePropertiesChanged) {
    std::printf(
        "the take stopped after %.1f s of %g s: the engine's properties were set anew (%s), and the engine dropped "
        "its clients\n",
        double(session.periods.load()) * periodSeconds, options.seconds, setAnew.c_str());
  }
  if (end == audioclient::InterfaceWatch::End::kPulled) {
    return Fail("the interface " + choice.chosen->Describe() + " was pulled during the run", kExitInterfacePulled);
  }
  if (session.periods.load() == 0) {
    if (end == audioclient::InterfaceWatch::End::kEnginePropertiesChanged) {
      return Fail("no period arrived before the engine dropped the take (" + setAnew + ")");
    }
    return failed("no period arrived: the interface's audio clock does not run (see its control pages)");
  }
  if (loss.lost > 0 && !options.allowLoss) {
    Fail("audio was lost");
    return lossmeter::kExitAudioLost;
  }
  return 0;
}
