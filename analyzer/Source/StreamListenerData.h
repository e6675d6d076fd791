#pragma once
// The driver side of a StreamListener: the host connection, the driver's
// channels and buffers, and the ring its callback thread writes.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyzer/Source/AsioDispatch.h"
#include "analyzer/Source/CaptureRing.h"
#include "analyzer/Source/HeldPeriod.h"
#include "analyzer/Source/InstalledAsioDrivers.h"
#include "analyzer/Source/StreamListener.h"
#include "platform/clock/Clock.h"

class StreamListener::Data : public AsioCallbackClient {
 public:
  // Buffers are made for at most this many inputs, and for no output: the
  // capture plays nothing, so the engine mixes no output for it and none of
  // its periods is played late.
  static constexpr std::int32_t kMaxInputBuffers = 96;
  // The open state as far as it climbed.
  static constexpr std::int32_t kClosed = 0;
  static constexpr std::int32_t kLoaded = 1;
  static constexpr std::int32_t kInitialised = 2;
  static constexpr std::int32_t kBuffersCreated = 3;
  static constexpr std::int32_t kStarted = 4;

  explicit Data(StreamListener* listener);
  ~Data() override;

  // The open, step by step; what a failed step leaves is undone by TakeDown.
  // Loads the named driver.
  bool Load(const UString& name);
  // Asks the loaded driver to take the first of these interfaces (their
  // identifiers; empty ones are left out) that is there at its initialisation.
  void PreferInterfaces(const std::vector<std::string>& identifiers);
  // Initialises it; on failure with the driver's own words in `message`.
  bool Initialise(std::string* message);
  // The identifier of the interface the initialised driver took; empty when
  // it does not say.
  std::string InterfaceInUse();
  // 0, or -1 (channel counts), -2 (buffer sizes), -3 (sample rate).
  std::int32_t QueryDriver();
  // Takes a callback slot; false when every slot is taken.
  bool Register();
  // The driver's result; LastCall() names the call that answered it.
  ASIOError CreateBuffers();
  // Starts the driver; after a reset the capture goes on from its last period
  // before, the time between counted lost in front of the first period after.
  bool Start(bool afterReset);
  // Undoes every step of an open that was done, latest first.
  void TakeDown();

  // Forgets a new rate or a reset the driver asked for before now.
  void ForgetDriverRequests();
  // Whether the driver asked for a reset, or told a new rate, since the last call.
  bool TakeResetRequest() { return resetRequested_.exchange(false); }
  bool TakeRateChange() { return rateChanged_.exchange(false); }
  // When the first period since the last call came (0 when none), and the
  // latest, on the process clock.
  platform::Ticks TakeFirstPeriodTime() { return firstPeriodTime_.exchange(0, std::memory_order_relaxed); }
  platform::Ticks LastPeriodTime() const { return lastPeriodTime_.load(std::memory_order_relaxed); }

  std::int32_t State() const { return state_; }
  const char* LastCall() const { return lastCall_; }
  // The period the buffers were made for, in frames.
  std::int32_t PeriodFrames() const { return preferredSize_; }
  std::int32_t InputBuffers() const { return inputBuffers_; }
  // The channels of the buffers made.
  std::span<const ASIOChannelInfo> Channels() const {
    return {channelInfos_.data(), static_cast<std::size_t>(inputBuffers_)};
  }
  CaptureRing& Ring() { return ring_; }
  const CaptureRing& Ring() const { return ring_; }

  // Driver threads.
  void BufferSwitch(std::int32_t index, std::int64_t position, double rate, platform::Ticks began) override;
  void SampleRateChanged(double rate) override;
  void ResetRequested() override;

  // The driver's buffer index the callback copies for a side; -1 copies nothing.
  void UseBuffers(std::int32_t left, std::int32_t right);

  // The preferred size the host chooses from the driver's sizes.
  static std::int32_t PreferredSize(std::int32_t minimum, std::int32_t maximum, std::int32_t preferred,
                                    std::int32_t granularity);

 private:
  const std::int32_t* InputBuffer(std::int32_t buffer, std::int32_t half) const;
  // When a switch came and when the interface began its period (0 where the
  // driver does not tell), and the period's frames.
  struct SwitchTime {
    platform::Ticks came = 0;
    platform::Ticks began = 0;
    std::int32_t frames = 0;
  };
  // Frames the driver's position or a reset passed over before the period of this switch.
  std::int64_t FramesPassedOver(std::int64_t position, const SwitchTime& now);
  // Frames the interface ran from the end of the last period before a reset
  // to the start of the period `now`.
  std::int64_t FramesBetween(const SwitchTime& before, const SwitchTime& now) const;
  // The periods the driver counts lost since the host's start, those only
  // played late left out; none from a driver that does not count them.
  std::optional<std::uint64_t> DriverLostPeriods();
  // Whether the driver counted more periods lost since the last switch than
  // the `passedOver` frames before this one hold: the period held, the one
  // before this, was written over while it was read.
  bool HeldPeriodWrittenOver(std::int64_t passedOver);
  // Writes the period held into the ring.
  void MoveHeldPeriodToRing();

  StreamListener* listener_;
  std::int32_t state_ = kClosed;
  // Steps done, each undone on its own.
  bool registered_ = false;
  bool buffersAsked_ = false;
  const char* lastCall_ = "";
  VLFX_Asio connection_;
  ASIOCallbacks callbacks_{};
  CaptureRing ring_;
  ASIODriverInfo driverInfo_{};
  std::int32_t inputChannels_ = 0;
  std::int32_t minimumSize_ = 0;
  std::int32_t maximumSize_ = 0;
  std::int32_t preferredSize_ = 0;
  std::int32_t granularity_ = 0;
  double sampleRate_ = 0.0;
  bool outputReady_ = false;
  std::int32_t inputLatency_ = 0;
  std::int32_t outputLatency_ = 0;
  std::int32_t inputBuffers_ = 0;
  std::array<ASIOBufferInfo, kMaxInputBuffers> bufferInfos_{};
  std::array<ASIOChannelInfo, kMaxInputBuffers> channelInfos_{};
  // Raised on driver threads, taken by the next drain.
  std::atomic<bool> rateChanged_{false};
  std::atomic<bool> resetRequested_{false};
  std::atomic<platform::Ticks> firstPeriodTime_{0};
  std::atomic<platform::Ticks> lastPeriodTime_{0};
  // The driver's last switch, and, for the first switch after a reset to
  // count the time between, its last switch before it (none: nothing to
  // count). The driver thread's, and Start's while the driver is stopped.
  SwitchTime lastSwitch_;
  std::optional<SwitchTime> resetAfter_;
  // Whether the driver counts the periods lost, so that each period waits
  // for the next switch to say whether it stayed whole.
  bool countsLostPeriods_ = false;
  // Frames lost when the driver was last stopped (the period held among
  // them), for the first period after a reset.
  std::atomic<std::int64_t> lostAtStop_{0};
  // The driver thread's alone while the driver runs.
  std::int64_t lastPosition_ = kNoPosition;
  HeldPeriod held_;
  std::optional<std::uint64_t> lostAtLastSwitch_;
  std::atomic<std::int32_t> leftBuffer_{-1};
  std::atomic<std::int32_t> rightBuffer_{-1};
};
