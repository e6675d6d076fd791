#pragma once
// One driver as the host uses it: its description, and a run that records
// chosen inputs and plays a file to chosen outputs for a while, can change
// the sample rate on the way, and follows the driver's reset requests (a new
// rate or latency: set up again; the interface gone: stop cleanly). It takes
// time information with each period, so the recording at each rate the
// periods came at goes to a file of its own.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"
#include "tools/asiohost/RecordingParts.h"
#include "tools/asiohost/WavFile.h"
#include "tools/common/InterfaceChoice.h"
#include "tools/lossmeter/PeriodLossMeter.h"
#include "tools/lossmeter/PeriodTimes.h"

namespace asiohost {

struct RunOptions {
  double seconds = 5;
  std::optional<double> rate;  // set before starting
  std::optional<double> changeAfterSeconds;
  double changeToRate = 0;
  std::vector<int> inputs;
  std::filesystem::path recordFile;
  std::vector<int> outputs;
  WavAudio play;                                        // what the outputs play, read before the run
  bool allowLoss = false;                               // for runs under load: loss is reported, not failed
  std::filesystem::path periodTimesFile;                // when each period came, written after the run
  std::chrono::milliseconds firstPeriodPatience{5000};  // how long a run waits for its first period
};

// What a recorded channel holds.
struct ChannelMeasure {
  double peakDbfs;
  double rmsDbfs;
  double frequency;  // from its rising zero crossings
};
ChannelMeasure MeasureChannel(const WavAudio& audio, int channel);

class HostSession {
 public:
  // Takes over the caller's reference.
  explicit HostSession(IASIO* driver);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The driver's init; the driver's error text on failure.
  bool Init(std::string* problem);
  // The driver, channels, latencies, buffer sizes and rates; with `channelNames`, each channel's name.
  void PrintInfo(std::ostream& out, bool channelNames);
  // Empty when the driver has every channel of `options`; else the first it lacks.
  std::string CheckChannels(const RunOptions& options);
  std::uint64_t Periods() const { return periods_.load(); }
  // Whether the last run ended because the interface went away.
  bool InterfaceWent() const { return interfaceWent_; }
  // Set when the run set the interface's clock to another rate (it stays so).
  const std::optional<tools::ClockChange>& ClockChanged() const { return clock_; }
  // The take is the time asked from its first period; one that stops before
  // (the interface went, the driver cannot be set up again after a reset or
  // stops calling) says why, and the periods it never had are lost. So are
  // those of the silence while the host sets the driver up again after a
  // reset, and the take says how many resets cost them. 0 when nothing was
  // lost (or loss is allowed).
  int Run(const RunOptions& options, std::ostream& out);

 private:
  static void BufferSwitch(std::int32_t index, ASIOBool directProcess);
  static void SampleRateDidChange(ASIOSampleRate rate);
  static std::int32_t AsioMessage(std::int32_t selector, std::int32_t value, void* message, double* options);
  static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool directProcess);

  bool SetUp(const RunOptions& options, std::ostream& out);
  // Says on `out` whether the driver took the rate, and if not why.
  bool SetSampleRate(ASIOSampleRate rate, std::ostream& out);
  // Sets the rate a take runs at, as a music program does: the driver sends
  // it to the interface and calls for periods once the interface's engine
  // runs at it, which the settings service sees to. Empty when set, else why
  // the take is refused (before the clock is touched when no service runs).
  std::string TakeRate(ASIOSampleRate rate, std::ostream& out);
  void TearDown();
  // One period, with the rate the driver says it came at, when it says one.
  void Process(std::int32_t index, std::optional<double> rate);
  // Each rate's part of the recording to its file, those the interface's
  // clock ran at another rate left out (`partsLeftOut` then); false when one
  // could not be written.
  bool WriteRecordings(const RunOptions& options, std::ostream& out, bool* partsLeftOut);
  // The driver's count of the periods its interface ran and lost, as of the buffer switch under way.
  std::optional<lossmeter::DriverCount> CountedPeriods();
  // Empty while the clock of the driver's interface is set to `rate`, which
  // this take set; else that another program set it to another.
  std::string RateReplaced(double rate);
  // The slot of the interface the driver took, as the kernel host lists it; 0 when it is not known.
  int DriverSlot();
  // On the take's thread, while it runs: once a period came in the part of
  // the recording begun last, notes the rate the interface's clock runs that
  // part's pass at.
  void CheckPartAgainstClock();
  // Empty when the driver runs again after its reset; else why the take stops.
  std::string Recover(const RunOptions& options, std::ostream& out);

  IASIO* driver_;
  ASIOCallbacks callbacks_;
  std::vector<ASIOBufferInfo> buffers_;
  std::size_t inputCount_ = 0;
  std::int32_t frames_ = 0;
  bool running_ = false;
  bool interfaceWent_ = false;

  WavAudio play_;
  std::size_t playFrame_ = 0;
  WavAudio recording_;
  std::size_t recordedFrames_ = 0;
  RecordingParts parts_;
  // The rate the periods come at now; the loss meter starts a new stream
  // when it changes, whether or not the recording still has room.
  double streamRate_ = 0;
  // The clock's check of each part: the rate of its pass, 0 where none was made.
  struct PartCheck {
    int slot = 0;             // the driver's interface; 0: its clock cannot be read
    std::size_t noticed = 0;  // parts noticed so far, and the periods when the last was
    std::uint64_t periodsThen = 0;
    std::size_t checked = 0;  // parts checked so far
    std::vector<std::int32_t> clockRates = std::vector<std::int32_t>(RecordingParts::kMostParts);
  } partCheck_;
  std::optional<tools::ClockChange> clock_;

  std::atomic<bool> resetRequested_{false};
  std::atomic<double> reportedRate_{0};
  std::atomic<std::uint64_t> periods_{0};
  lossmeter::PeriodLossMeter loss_{1.0};           // each set-up starts a stream of its own period
  std::unique_ptr<lossmeter::PeriodTimes> times_;  // with a period times file
};

}  // namespace asiohost
