#include "tools/asiohost/HostSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "ASIO/public/InterfaceSelectors.h"
#include "ASIO/public/LostPeriods.h"
#include "tools/asiohost/ErrorWords.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/common/ChannelList.h"
#include "tools/common/InterfaceClock.h"
#include "tools/common/SettingsService.h"

namespace asiohost {
namespace {

// The driver calls plain functions; one session runs at a time.
HostSession* gSession = nullptr;

constexpr double kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// Room for the longest recording a run may make, reserved before audio starts.
constexpr double kMaxRecordRate = 192000;
constexpr std::size_t kMaxRecordSamples = std::size_t(1) << 28;
// How much longer than its time a take waits for the rest of its periods.
constexpr std::chrono::seconds kLatePeriodsPatience{2};

using Clock = std::chrono::steady_clock;

double Dbfs(double level) { return level > 0 ? 20 * std::log10(level / 2147483648.0) : -INFINITY; }

}  // namespace

ChannelMeasure MeasureChannel(const WavAudio& audio, int channel) {
  const std::size_t frames = audio.Frames();
  double peak = 0, sum = 0;
  // Rising zero crossings, placed between samples by linear interpolation.
  std::vector<double> crossings;
  std::int32_t previous = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int32_t sample = audio.samples[i * audio.channels + channel];
    peak = std::max(peak, std::fabs(double(sample)));
    sum += double(sample) * double(sample);
    if (i > 0 && previous < 0 && sample >= 0) {
      crossings.push_back(double(i) - double(sample) / (double(sample) - double(previous)));
    }
    previous = sample;
  }
  // Whole cycles over the time they span: a lost period shows in the recording
  // as a join of two pieces, which the continuity figures report.
  double frequency = 0;
  if (crossings.size() > 1) {
    frequency = audio.sampleRate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
  }
  return {Dbfs(peak), Dbfs(frames ? std::sqrt(sum / double(frames)) : 0), frequency};
}

HostSession::HostSession(IASIO* driver)
    : driver_(driver), callbacks_{BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo} {
  gSession = this;
}

HostSession::~HostSession() {
  TearDown();
  driver_->Release();
  gSession = nullptr;
}

bool HostSession::Init(std::string* problem) {
  if (driver_->init(nullptr)) return true;
  char text[128] = {};
  driver_->getErrorMessage(text);
  text[sizeof text - 1] = '\0';
  *problem = text[0] ? text : "the driver could not open an interface";
  return false;
}

void HostSession::PrintInfo(std::ostream& out, bool channelNames) {
  char name[32] = {};
  driver_->getDriverName(name);
  name[sizeof name - 1] = '\0';
  out << "driver: " << name << " version " << driver_->getDriverVersion() << "\n";
  std::int32_t inputs = 0, outputs = 0, inLatency = 0, outLatency = 0;
  std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  ASIOSampleRate rate = 0;
  driver_->getChannels(&inputs, &outputs);
  driver_->getLatencies(&inLatency, &outLatency);
  driver_->getBufferSize(&minimum, &maximum, &preferred, &granularity);
  driver_->getSampleRate(&rate);
  out << "channels: " << inputs << " in, " << outputs << " out\n";
  out << "latency: " << inLatency << " frames in, " << outLatency << " frames out\n";
  out << "buffer size: " << preferred << " frames (min " << minimum << ", max " << maximum << ", granularity "
      << granularity << ")\n";
  out << "sample rate: " << rate << "\n";
  out << "rates:";
  for (double candidate : kRates) {
    if (driver_->canSampleRate(candidate) == ASE_OK) out << " " << candidate;
  }
  out << "\n";
  if (!channelNames) return;
  for (ASIOBool isInput : {ASIOTrue, ASIOFalse}) {
    for (std::int32_t channel = 0; channel < (isInput ? inputs : outputs); ++channel) {
      ASIOChannelInfo info{channel, isInput, 0, 0, 0, {}};
      if (driver_->getChannelInfo(&info) != ASE_OK) continue;
      info.name[sizeof info.name - 1] = '\0';
      out << (isInput ? "  in  " : "  out ") << channel << ": " << info.name << "\n";
    }
  }
}

std::string HostSession::CheckChannels(const RunOptions& options) {
  std::int32_t inputs = 0, outputs = 0;
  if (driver_->getChannels(&inputs, &outputs) != ASE_OK) return "the driver reports no channels";
  return tools::ChannelsPastCounts(options.inputs, inputs, options.outputs, outputs);
}

bool HostSession::SetUp(const RunOptions& options, std::ostream& out) {
  std::int32_t minimum = 0, maximum = 0, granularity = 0, inputs = 0, outputs = 0;
  if (driver_->getBufferSize(&minimum, &maximum, &frames_, &granularity) != ASE_OK || frames_ <= 0 ||
      driver_->getChannels(&inputs, &outputs) != ASE_OK) {
    out << "the driver reports no buffer size or channels\n";
    return false;
  }
  buffers_.clear();
  for (int channel : options.inputs) buffers_.push_back({ASIOTrue, channel, {}});
  for (int channel : options.outputs) buffers_.push_back({ASIOFalse, channel, {}});
  inputCount_ = options.inputs.size();
  ASIOError created =
      driver_->createBuffers(buffers_.data(), static_cast<std::int32_t>(buffers_.size()), frames_, &callbacks_);
  if (created != ASE_OK) {
    out << "the driver made no buffers: " << InWords(created) << "; the interface has " << inputs << " inputs and "
        << outputs << " outputs\n";
    return false;
  }
  resetRequested_ = false;
  ASIOSampleRate rate = 0;
  driver_->getSampleRate(&rate);
  if (rate > 0) loss_.Restart(frames_ / rate);
  const ASIOError started = driver_->start();
  running_ = started == ASE_OK;
  if (!running_) out << "the driver did not start: " << InWords(started) << "\n";
  return running_;
}

void HostSession::TearDown() {
  if (!running_) return;
  driver_->stop();
  driver_->disposeBuffers();
  running_ = false;
}

std::string HostSession::Recover(const RunOptions& options, std::ostream& out) {
  out << "the driver asked for a reset\n";
  TearDown();
  std::string problem;
  if (!Init(&problem)) {
    out << "the interface is gone (" << problem << "); stopping\n";
    interfaceWent_ = true;
    return "the interface is gone (" + problem + ")";
  }
  ASIOSampleRate rate = 0;
  driver_->getSampleRate(&rate);
  out << "set up again at " << rate << " Hz\n";
  // No period comes while the host sets the driver up: what comes next is at this rate.
  if (rate > 0) {
    parts_.Note(rate, recordedFrames_);
    streamRate_ = rate;
  }
  return SetUp(options, out) ? "" : "the driver could not be set up again after its reset";
}

bool HostSession::SetSampleRate(ASIOSampleRate rate, std::ostream& out) {
  const ASIOError set = driver_->setSampleRate(rate);
  if (set == ASE_OK) {
    out << "sample rate set to " << rate << " Hz\n";
  } else {
    out << "sample rate " << rate << " Hz refused: " << InWords(set) << "\n";
  }
  return set == ASE_OK;
}

std::string HostSession::TakeRate(ASIOSampleRate rate, std::ostream& out) {
  ASIOSampleRate running = 0;
  driver_->getSampleRate(&running);
  if (running != rate && !tools::SettingsServiceRuns()) {
    // The interface's clock would take the rate and its engine not: the
    // driver would wait for it for ever. The clock is left as it is.
    char refusal[360];
    std::snprintf(refusal, sizeof refusal,
                  "the interface's engine runs at %g Hz, and no settings service runs on this rig to set it to %g Hz "
                  "(TessaroService; the rig starts it); --configure-engine --rate sets the engine itself: the take "
                  "is refused",
                  running, rate);
    return refusal;
  }
  if (!SetSampleRate(rate, out)) return "the take is refused";
  if (running != rate) clock_ = tools::ClockChange{static_cast<std::int32_t>(running), static_cast<std::int32_t>(rate)};
  return "";
}

int HostSession::Run(const RunOptions& options, std::ostream& out) {
  if (options.rate) {
    if (std::string refused = TakeRate(*options.rate, out); !refused.empty()) {
      out << refused << "\n";
      return 1;
    }
  }
  play_ = options.play;
  ASIOSampleRate rate = 0;
  driver_->getSampleRate(&rate);
  partCheck_ = PartCheck{};
  partCheck_.slot = DriverSlot();
  // The engine's rate is the one the driver reports; audio at the clock's
  // would be taken for it. A rate set for the take is the driver's to wait
  // for (it calls for no period before the engine runs at it), and each
  // part's pass is checked as it comes.
  if (!options.rate) {
    if (std::string problem = tools::WhyOffTheClock(partCheck_.slot, static_cast<std::int32_t>(rate), false);
        !problem.empty()) {
      out << problem << ": the take is refused\n";
      return 1;
    }
  }
  recording_ = WavAudio{static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(options.inputs.size()), {}};
  parts_.Start(rate);
  streamRate_ = rate;
  const double samples = options.seconds * kMaxRecordRate * double(options.inputs.size());
  if (samples > double(kMaxRecordSamples)) {
    out << "the recording would be too long\n";
    return 1;
  }
  recording_.samples.assign(static_cast<std::size_t>(samples) + 1, 0);
  if (!options.periodTimesFile.empty()) {
    // Every call the take and the wait for its last periods may bring, at the shortest period the driver offers.
    std::int32_t shortest = 0, longest = 0, preferred = 0, granularity = 0;
    driver_->getBufferSize(&shortest, &longest, &preferred, &granularity);
    const double calls =
        (options.seconds + double(kLatePeriodsPatience.count())) * kMaxRecordRate / std::max(shortest, 1);
    times_ = std::make_unique<lossmeter::PeriodTimes>(static_cast<std::size_t>(calls));
  }
  if (!SetUp(options, out)) return 1;
  out << "running " << options.seconds << " s at " << rate << " Hz, " << frames_ << " frames per period\n";

  const auto begin = Clock::now();
  const auto takeTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  bool rateChanged = false;
  bool firstSaid = false;
  std::string replaced;  // set when another program replaced the rate the take set
  std::string stopped;   // why the take ended before its time, if it did
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = Clock::now();
    const auto first = loss_.FirstPeriod();
    if (first && !firstSaid) {
      firstSaid = true;
      out << "first period " << std::lround(std::chrono::duration<double, std::milli>(*first - begin).count())
          << " ms after the start\n";
      // A rate the take set that another program replaced before its first
      // period: the take is not the one asked for.
      if (options.rate) replaced = RateReplaced(*options.rate);
      if (!replaced.empty()) break;
    }
    if (!first && now - begin >= options.firstPeriodPatience) break;
    if (first && loss_.PeriodsShortOf(*first + takeTime) == 0) break;
    if (first && now - *first >= takeTime + kLatePeriodsPatience) {
      stopped = "the driver stopped calling";
      break;
    }
    if (double reported = reportedRate_.exchange(0); reported != 0) {
      out << "the driver reports the sample rate " << reported << " Hz\n";
    }
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    if (options.changeAfterSeconds && !rateChanged && elapsed >= *options.changeAfterSeconds) {
      rateChanged = true;
      SetSampleRate(options.changeToRate, out);
    }
    if (resetRequested_.exchange(false)) {
      stopped = Recover(options, out);
      if (!stopped.empty()) break;
    }
    CheckPartAgainstClock();
  }
  TearDown();
  if (!replaced.empty()) {
    out << replaced << " after this take set it to " << *options.rate
        << " Hz: the take is refused and nothing is kept\n";
    return 1;
  }
  out << "periods: " << periods_.load() << "\n";
  if (times_) {
    if (std::string problem = times_->WriteTo(options.periodTimesFile); !problem.empty()) {
      out << problem << "\n";
      return 1;
    }
    out << times_->Describe(options.periodTimesFile) << "\n";
  }
  // The periods the take never had: those after its last, or all of a take that stopped before its first.
  const auto first = loss_.FirstPeriod();
  std::uint64_t unheard = 0;
  if (first) {
    unheard = loss_.PeriodsShortOf(*first + takeTime);
  } else if (!stopped.empty()) {
    unheard = static_cast<std::uint64_t>(std::ceil(options.seconds * rate / frames_));
  }
  lossmeter::PeriodLoss loss = loss_.Result();
  loss = lossmeter::AgainstTake(loss, loss.expected + unheard);
  out << lossmeter::Describe(loss) << "\n";
  if (const std::string lost = lossmeter::DescribeLost(loss); !lost.empty()) out << lost << "\n";
  if (loss.streamsJoined > 0) {
    out << "the driver was reset " << loss.streamsJoined << (loss.streamsJoined == 1 ? " time" : " times") << "; "
        << loss.lostBetweenStreams << (loss.lostBetweenStreams == 1 ? " period was" : " periods were")
        << " lost while the host set it up again\n";
  }
  if (!stopped.empty()) {
    const double had = first ? std::chrono::duration<double>(*loss_.LastPeriod() - *first).count() : 0;
    char line[96];
    std::snprintf(line, sizeof line, "the take stopped after %.1f s of %g s: ", had, options.seconds);
    out << line << stopped << "\n";
  }
  int result = 0;
  if (loss.lost > 0 && !options.allowLoss) {
    out << "audio was lost\n";
    result = lossmeter::kExitAudioLost;
  }

  if (!options.recordFile.empty()) {
    bool partsLeftOut = false;
    if (!WriteRecordings(options, out, &partsLeftOut)) result = 1;
    if (partsLeftOut && result == 0 && !options.allowLoss) {
      out << "audio was lost\n";
      result = lossmeter::kExitAudioLost;
    }
  }
  return result;
}

std::string HostSession::RateReplaced(double rate) {
  std::string problem;
  const auto clock = tools::ReadInterfaceClock(partCheck_.slot, &problem);
  if (partCheck_.slot == 0 || !clock || clock->setRate == static_cast<std::int32_t>(rate)) return "";
  return tools::AnotherProgramSet(clock->setRate);
}

int HostSession::DriverSlot() {
  char identifier[asio_driver::kInterfaceIdentifierSize] = {};
  if (driver_->future(asio_driver::kInterfaceInUseSelector, identifier) != ASE_SUCCESS) return 0;
  const std::string taken(identifier, strnlen(identifier, sizeof identifier));
  for (const auto& interface : tools::ListRigInterfaces().interfaces) {
    if (interface.identifier == taken) return interface.slot;
  }
  return 0;
}

void HostSession::CheckPartAgainstClock() {
  PartCheck& check = partCheck_;
  const std::size_t parts = parts_.Count();
  if (check.slot == 0 || parts > check.clockRates.size()) return;
  if (parts != check.noticed) {
    check.noticed = parts;
    check.periodsThen = periods_.load();
    return;
  }
  // The part's own pass runs once a period came after it was noticed.
  if (check.checked == parts || periods_.load() <= check.periodsThen) return;
  std::string problem;
  const auto clock = tools::ReadInterfaceClock(check.slot, &problem);
  // A part that ended meanwhile may have had another pass: it stays unchecked.
  if (!clock || parts_.Count() != parts) return;
  check.clockRates[parts - 1] = clock->runningRate;
  check.checked = parts;
}

bool HostSession::WriteRecordings(const RunOptions& options, std::ostream& out, bool* partsLeftOut) {
  const auto parts = parts_.Parts(recordedFrames_, options.recordFile);
  if (parts.size() > 1) {
    out << "the periods came at " << parts.size() << " rates: the recording at each is a file of its own\n";
  }
  if (parts_.Full()) out << "the rate changed too often: the recording ends at the last part there was room for\n";
  if (recordedFrames_ == 0) out << "nothing was recorded: no file is written\n";
  bool written = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    // A part of no frame leaves no file.
    if (part.end == part.first) continue;
    // Audio the interface's clock ran at another rate than the engine said
    // would not be true to the file's header: it is left out, and lost.
    if (const std::int32_t clockRate = partCheck_.clockRates[i];
        clockRate != 0 && clockRate != std::int32_t(part.rate)) {
      out << "left out " << (part.end - part.first) << " frames the driver gave as " << part.rate
          << " Hz: the interface's clock ran them at " << clockRate << " Hz\n";
      *partsLeftOut = true;
      continue;
    }
    const auto channels = recording_.channels;
    WavAudio audio{part.rate, channels, {}};
    audio.samples.assign(recording_.samples.begin() + std::ptrdiff_t(part.first * channels),
                         recording_.samples.begin() + std::ptrdiff_t(part.end * channels));
    if (std::string problem = WriteWav(part.file, audio); !problem.empty()) {
      out << problem << "\n";
      written = false;
      continue;
    }
    out << "recorded " << audio.Frames() << " frames to " << part.file.string();
    if (parts.size() > 1) out << " at " << part.rate << " Hz";
    out << "\n";
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
      ChannelMeasure measure = MeasureChannel(audio, static_cast<int>(i));
      out << "  in " << options.inputs[i] << ": peak " << measure.peakDbfs << " dBFS, rms " << measure.rmsDbfs
          << " dBFS, " << measure.frequency << " Hz\n";
    }
  }
  return written;
}

void HostSession::Process(std::int32_t index, std::optional<double> rate) {
  if (rate && *rate != streamRate_) {
    streamRate_ = *rate;
    // A recording without room for another part records nothing more.
    parts_.Note(*rate, recordedFrames_);
    // The driver started the stream again at the new rate, of periods of another length.
    loss_.Restart(frames_ / *rate);
  }
  const auto frames = static_cast<std::size_t>(frames_);
  const std::size_t half = index ? 1 : 0;
  const bool recording = !parts_.Full();
  for (std::size_t b = 0; b < buffers_.size(); ++b) {
    auto* samples = static_cast<std::int32_t*>(buffers_[b].buffers[half]);
    if (b < inputCount_) {
      const std::size_t room = recording_.samples.size() / std::max<std::size_t>(recording_.channels, 1);
      for (std::size_t f = 0; recording && f < frames && recordedFrames_ + f < room; ++f) {
        recording_.samples[(recordedFrames_ + f) * recording_.channels + b] = samples[f];
      }
      continue;
    }
    const std::size_t channel = (b - inputCount_) % std::max<std::size_t>(play_.channels, 1);
    for (std::size_t f = 0; f < frames; ++f) {
      const std::size_t frame = playFrame_ + f;
      samples[f] = frame < play_.Frames() ? play_.samples[frame * play_.channels + channel] : 0;
    }
  }
  const std::size_t room = recording_.samples.size() / std::max<std::size_t>(recording_.channels, 1);
  if (inputCount_ && recording) recordedFrames_ = std::min(room, recordedFrames_ + frames);
  playFrame_ += frames;
  ++periods_;
  const auto now = Clock::now();
  loss_.Period(static_cast<std::uint32_t>(half), now, CountedPeriods());
  if (times_) times_->Add(now);
}

std::optional<lossmeter::DriverCount> HostSession::CountedPeriods() {
  // The sample position moves on by every period the interface ran; the
  // driver counts the periods lost, those played late too, when it keeps that count.
  ASIOSamples position{};
  ASIOTimeStamp stamp{};
  if (frames_ <= 0 || driver_->getSamplePosition(&position, &stamp) != ASE_OK) return std::nullopt;
  std::uint64_t lost = 0;
  std::uint64_t playedLate = 0;
  driver_->future(asio_driver::kLostPeriodsSelector, &lost);
  driver_->future(asio_driver::kPlayedLatePeriodsSelector, &playedLate);
  return lossmeter::DriverCount{AsioWide(position) / std::uint64_t(frames_), lost, playedLate};
}

void HostSession::BufferSwitch(std::int32_t index, ASIOBool) {
  if (gSession) gSession->Process(index, std::nullopt);
}

void HostSession::SampleRateDidChange(ASIOSampleRate rate) {
  if (gSession) gSession->reportedRate_ = rate;
}

std::int32_t HostSession::AsioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioResetRequest || value == kAsioLatenciesChanged || value == kAsioEngineVersion ||
             value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion:
      return 2;
    case kAsioSupportsTimeInfo:
      return 1;
    case kAsioResetRequest:
      if (gSession) gSession->resetRequested_ = true;
      return 1;
    case kAsioLatenciesChanged:
      return 1;
    default:
      return 0;
  }
}

ASIOTime* HostSession::BufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
  // The rate is the period's own once the driver says it is valid.
  const bool rateValid = time && (time->timeInfo.flags & kSampleRateValid) && time->timeInfo.sampleRate > 0;
  if (gSession) gSession->Process(index, rateValid ? std::optional<double>(time->timeInfo.sampleRate) : std::nullopt);
  return time;
}

}  // namespace asiohost
