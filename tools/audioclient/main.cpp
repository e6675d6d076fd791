// audioclient: a small real client of the control device. It finds the first
// interface, sets its engine properties as a 'KERN' client, then as an 'IOIO'
// client records chosen inputs to a WAV file and plays a WAV file to chosen
// outputs for a given time, and prints the engine properties, the periods it
// was called for and any period it missed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverCommon/NetIOServiceClient.h"
#include "DriverCommon/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "hardware/audio/WavFile.h"
#include "tools/lossmeter/PeriodLossMeter.h"

namespace {

namespace sab = shared_audio_buffer;
using hardware::audio::ReadWav;
using hardware::audio::WavAudio;
using hardware::audio::WriteWav;

struct Options {
  double seconds = 3;
  std::string record;
  std::vector<std::uint32_t> inputs{0};
  std::string play;
  std::vector<std::uint32_t> outputs{0};
  std::int32_t frames = 256;
  std::int32_t rate = 48000;
  std::int32_t channels = 32;
  bool timerPacing = false;
  bool allowLoss = false;  // for runs under load: loss is reported, not failed
};

// What the audio thread works on; it is the only writer while audio runs.
struct Session {
  const Options* options;
  std::int32_t* buffer = nullptr;
  std::uint32_t frames = 0;
  WavAudio recorded;
  std::size_t recordLimit = 0;
  WavAudio playing;
  std::size_t playPosition = 0;
  std::atomic<std::uint64_t> periods{0};
  std::atomic<std::uint64_t> missed{0};
  std::int64_t lastIndex = -1;
  std::unique_ptr<lossmeter::PeriodLossMeter> loss;
};

std::vector<std::uint32_t> ParseList(const char* text) {
  std::vector<std::uint32_t> list;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) list.push_back(static_cast<std::uint32_t>(std::strtoul(item.c_str(), nullptr, 10)));
  return list;
}

void Usage() {
  std::fprintf(stderr,
               "usage: audioclient [--root DIR] [--seconds S] [--record FILE.wav] [--inputs 0,1]\n"
               "                   [--play FILE.wav] [--outputs 0,1] [--frames N] [--rate HZ] [--channels N] [--timer]\n"
               "                   [--allow-loss]\n");
}

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--timer") {
      options->timerPacing = true;
      continue;
    }
    if (arg == "--allow-loss") {
      options->allowLoss = true;
      continue;
    }
    if (!value) return false;
    ++i;
    if (arg == "--root") setenv("TESSARO_ROOT", value, 1);
    else if (arg == "--seconds") options->seconds = std::atof(value);
    else if (arg == "--record") options->record = value;
    else if (arg == "--inputs") options->inputs = ParseList(value);
    else if (arg == "--play") options->play = value;
    else if (arg == "--outputs") options->outputs = ParseList(value);
    else if (arg == "--frames") options->frames = std::atoi(value);
    else if (arg == "--rate") options->rate = std::atoi(value);
    else if (arg == "--channels") options->channels = std::atoi(value);
    else return false;
  }
  return !options->inputs.empty() && !options->outputs.empty() && options->seconds > 0;
}

// One period: the half the driver just filled is read, the same half of the outputs is written.
void OnPeriod(NetIOServiceClient*, void* user, std::uint32_t half) {
  auto* session = static_cast<Session*>(user);
  session->periods.fetch_add(1);
  session->loss->Period();
  if (session->lastIndex == std::int64_t(half)) session->missed.fetch_add(1);
  session->lastIndex = half;
  const Options& options = *session->options;
  for (std::uint32_t f = 0; f < session->frames && session->recorded.samples.size() < session->recordLimit; ++f) {
    for (std::uint32_t input : options.inputs) {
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

void OnEvent(void*, std::uint32_t type, const void* data, std::uint32_t) {
  std::uint32_t value;
  std::memcpy(&value, data, 4);
  const char* names[] = {"http", "adapter stopping", "engine properties changed", "channel names changed",
                         "time-code format changed"};
  std::printf("event: %s\n", type < 5 ? names[type] : "unknown");
}

void PrintProperties(const AudioEngineProperties& p) {
  std::printf("engine: clock locked %d, transfer enabled %d, interrupt pacing %d, rate %d (configured %d),\n"
              "        inputs %d of %d, outputs %d of %d, %d frames per period, safety offsets in %d out %d\n",
              p.fClockLocked, p.fDMAEnabled, p.fEnableHWAudioInterrupts, p.fCurrentSamplingRate,
              p.fConfiguredSamplingRate, p.fComputerInCalcCh, p.fComputerInNumCh, p.fComputerOutCalcCh,
              p.fComputerOutNumCh, p.fSampleFramesPerCallback, p.fInSafetyOffset, p.fOutSafetyOffset);
}

int Fail(const char* what) {
  std::fprintf(stderr, "audioclient: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    Usage();
    return 2;
  }
  Session session;
  session.options = &options;
  if (!options.play.empty()) {
    std::string error;
    auto wav = ReadWav(options.play, &error);
    if (!wav) return Fail(("cannot play " + options.play + ": " + error).c_str());
    session.playing = std::move(*wav);
  }
  auto& host = NetIOUserServiceHost::Instance();
  if (!host.Open()) return Fail("the control device is not there (is the kernel host running with this root?)");
  auto ids = host.MatchServices(kDeviceServiceClassName);
  if (ids.empty()) return Fail("no interface is plugged");
  NetIOService service(ids[0]);
  std::printf("interface: service %u, identifier '%s'\n", service.ServiceId(), service.UID().c_str());

  auto settings = NetIOServiceClient::Create(service, kClientTypeKernel, nullptr, OnEvent);
  auto audio = NetIOServiceClient::Create(service, kClientTypeASIO, nullptr, OnEvent);
  if (!settings->Open() || !audio->Open()) return Fail("cannot open clients on the interface");
  AudioEngineProperties wanted{1, 0, options.timerPacing ? 0 : 1, options.rate, options.rate, options.channels,
                               options.channels, options.channels, options.channels, options.frames, 32, 32};
  if (!settings->SetAudioEngineProperties(&wanted)) return Fail("the engine refused the properties");
  AudioEngineProperties now{};
  if (!audio->GetAudioEngineProperties(&now)) return Fail("cannot read the engine properties");
  PrintProperties(now);

  session.frames = static_cast<std::uint32_t>(now.fSampleFramesPerCallback);
  session.loss = std::make_unique<lossmeter::PeriodLossMeter>(double(now.fSampleFramesPerCallback) /
                                                              now.fCurrentSamplingRate);
  session.recorded.rate = static_cast<std::uint32_t>(now.fCurrentSamplingRate);
  session.recorded.channels = static_cast<std::uint16_t>(options.inputs.size());
  session.recordLimit = std::size_t(options.seconds * now.fCurrentSamplingRate) * options.inputs.size();
  session.recorded.samples.reserve(session.recordLimit + session.frames * options.inputs.size());
  std::uint32_t runInputs = 0, runOutputs = 0;
  for (auto c : options.inputs) runInputs = std::max(runInputs, c + 1);
  for (auto c : options.outputs) runOutputs = std::max(runOutputs, c + 1);
  void* buffer = nullptr;
  if (!audio->SetRunChannels(std::int32_t(runInputs), std::int32_t(runOutputs))) return Fail("channels refused");
  if (!audio->CreateAudioBuffer(OnPeriod, &session, &buffer)) return Fail("cannot share the audio buffer");
  session.buffer = static_cast<std::int32_t*>(buffer);
  if (!audio->SetAudioEngineProperty(kPropertyRunState, 1)) return Fail("audio did not start");

  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  audio->SetAudioEngineProperty(kPropertyRunState, 0);
  audio->FreeAudioBuffer();
  const double expected = options.seconds * now.fCurrentSamplingRate / now.fSampleFramesPerCallback;
  std::printf("periods: %llu (about %.0f expected), missed: %llu\n",
              static_cast<unsigned long long>(session.periods.load()), expected,
              static_cast<unsigned long long>(session.missed.load()));
  audio->Close();
  settings->Close();
  if (!options.record.empty()) {
    if (!WriteWav(options.record, session.recorded)) return Fail("cannot write the recording");
    std::printf("recorded %zu frames of %zu inputs to %s\n", session.recorded.samples.size() / options.inputs.size(),
                options.inputs.size(), options.record.c_str());
  }
  const lossmeter::PeriodLoss loss = session.loss->Result();
  std::printf("%s\n", lossmeter::Describe(loss).c_str());
  if (session.periods.load() == 0) return 1;
  if (loss.lost > 0 && !options.allowLoss) {
    Fail("audio was lost");
    return lossmeter::kExitAudioLost;
  }
  return 0;
}
