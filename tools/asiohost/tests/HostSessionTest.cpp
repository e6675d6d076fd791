// A host's take through a driver whose rate changes under it many times, as
// the rig's driver does when other programs change the interface's rate:
// each change of rate starts a file of its own, true to its rate, and costs
// one reset and the periods of its silence, however many changes there are.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "tools/asiohost/HostSession.h"

namespace asiohost {
namespace {

constexpr std::int32_t kFrames = 64;
constexpr double kTone = 1000;

// A driver of two inputs whose periods come in real time from a thread of
// its own, each labelled with its rate; it changes between two rates every
// few periods, each change with a silence of a few periods between, as a
// driver set up again for a new rate has.
class ChangingRateDriver final : public IASIO {
 public:
  ChangingRateDriver(int changes, int periodsEach, int silentPeriods)
      : changes_(changes), periodsEach_(periodsEach), silentPeriods_(silentPeriods) {}
  ~ChangingRateDriver() { stop(); }

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  ASIOBool init(void*) override { return ASIOTrue; }
  void getDriverName(char* name) override { std::snprintf(name, 32, "Changing"); }
  std::int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { text[0] = '\0'; }
  ASIOError start() override {
    running_ = true;
    thread_ = std::thread([this] { Periods(); });
    return ASE_OK;
  }
  ASIOError stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return ASE_OK;
  }
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override {
    *inputs = 2;
    *outputs = 2;
    return ASE_OK;
  }
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override {
    *input = *output = kFrames;
    return ASE_OK;
  }
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override {
    *minimum = *maximum = *preferred = kFrames;
    *granularity = -1;
    return ASE_OK;
  }
  ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getSampleRate(ASIOSampleRate* rate) override {
    *rate = rate_.load();
    return ASE_OK;
  }
  ASIOError setSampleRate(ASIOSampleRate) override { return ASE_NoClock; }
  ASIOError getClockSources(ASIOClockSource*, std::int32_t* count) override {
    *count = 0;
    return ASE_OK;
  }
  ASIOError setClockSource(std::int32_t) override { return ASE_NotPresent; }
  ASIOError getSamplePosition(ASIOSamples* samples, ASIOTimeStamp* stamp) override {
    *samples = AsioSplit(position_.load());
    *stamp = AsioSplit(0);
    return ASE_OK;
  }
  ASIOError getChannelInfo(ASIOChannelInfo*) override { return ASE_OK; }
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t, ASIOCallbacks* callbacks) override {
    callbacks_ = callbacks;
    halves_.assign(static_cast<std::size_t>(count) * 2, std::vector<std::int32_t>(kFrames));
    for (std::int32_t i = 0; i < count; ++i) {
      for (int half = 0; half < 2; ++half) infos[i].buffers[half] = halves_[std::size_t(i) * 2 + half].data();
    }
    return ASE_OK;
  }
  ASIOError disposeBuffers() override {
    stop();
    return ASE_OK;
  }
  ASIOError controlPanel() override { return ASE_OK; }
  ASIOError future(std::int32_t, void*) override { return ASE_NotPresent; }
  ASIOError outputReady() override { return ASE_NotPresent; }

 private:
  void Periods() {
    auto due = std::chrono::steady_clock::now();
    double phase = 0;
    std::int32_t half = 0;
    for (int period = 0; running_; ++period) {
      if (period > 0 && period % periodsEach_ == 0 && period / periodsEach_ <= changes_) {
        // Set up again at the other rate: a silence, then periods at it.
        const double rate = rate_.load() == 48000 ? 44100 : 48000;
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(silentPeriods_ * kFrames / rate_.load()));
        rate_ = rate;
        callbacks_->sampleRateDidChange(rate);
      }
      std::this_thread::sleep_until(due);
      const double rate = rate_.load();
      for (std::size_t b = 0; b < halves_.size() / 2; ++b) {
        for (std::int32_t f = 0; f < kFrames; ++f) {
          halves_[b * 2 + half][f] = static_cast<std::int32_t>(1e9 * std::sin(phase + 2 * M_PI * kTone * f / rate));
        }
      }
      phase = std::fmod(phase + 2 * M_PI * kTone * kFrames / rate, 2 * M_PI);
      position_ += kFrames;
      ASIOTime time{};
      time.timeInfo.sampleRate = rate;
      time.timeInfo.flags = kSampleRateValid | kSamplePositionValid;
      time.timeInfo.samplePosition = AsioSplit(position_.load());
      callbacks_->bufferSwitchTimeInfo(&time, half, ASIOTrue);
      half ^= 1;
      due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(kFrames / rate));
    }
  }

  const int changes_;
  const int periodsEach_;
  const int silentPeriods_;
  std::atomic<double> rate_{48000};
  std::atomic<std::uint64_t> position_{0};
  std::atomic<bool> running_{false};
  ASIOCallbacks* callbacks_ = nullptr;
  std::vector<std::vector<std::int32_t>> halves_;
  std::thread thread_;
};

// The number after `words` in `text`; -1 when the words are not there.
long NumberAfter(const std::string& text, const std::string& words) {
  const auto at = text.find(words);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + words.size()));
}

TEST(HostSession, FortyRateChangesUnderATakeAreFortyResetsEachWithItsSilenceAndAFileTrueToItsRate) {
  platform::ScopedTestRoot root;
  constexpr int kChanges = 40;
  constexpr int kSilentPeriods = 4;
  ChangingRateDriver driver(kChanges, 6, kSilentPeriods);
  HostSession session(&driver);
  RunOptions options;
  options.seconds = 1;
  options.inputs = {0};
  options.recordFile = root.Path() / "in.wav";
  options.allowLoss = true;
  std::ostringstream out;
  ASSERT_EQ(session.Run(options, out), 0) << out.str();
  const std::string said = out.str();
  EXPECT_EQ(NumberAfter(said, "the driver was reset "), kChanges) << said;
  EXPECT_EQ(NumberAfter(said, "the periods came at "), kChanges + 1) << said;
  // The silences as they were, give or take a period each for the host's wake-ups.
  const long lost = NumberAfter(said, " times; ");
  EXPECT_GE(lost, kChanges * (kSilentPeriods - 1)) << said;
  EXPECT_LE(lost, kChanges * (kSilentPeriods + 2)) << said;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
    if (entry.path().extension() != ".wav") continue;
    ++files;
    WavAudio audio;
    ASSERT_EQ(ReadWav(entry.path(), &audio), "");
    EXPECT_NEAR(MeasureChannel(audio, 0).frequency, kTone, 20) << entry.path() << " at " << audio.sampleRate;
  }
  EXPECT_EQ(files, kChanges + 1);
}

}  // namespace
}  // namespace asiohost
