#pragma once
// Captures two inputs of a low-latency driver for the analysis. The driver's
// callback thread copies each period of the chosen inputs into a CaptureRing;
// a 1/60 s timer on the GUI thread converts what is pending, once at least
// 1/15 s of it is, and hands it to the AudioProcessor as one block, each loss
// as silence in its place, so the analysis keeps the interface's time. The
// listener also keeps the usable drivers (those named "Tessaro..."), the open
// driver's inputs and the chosen pair, and publishes the choice and the
// sample rate into the device's values. It asks the driver for the
// interface the user watched first, and goes back to it when it comes again;
// it tells its selector which interface it measures whenever that changes
// (for a while; that none is there, while that holds), and opens the driver
// again when an interface arrives while it wants capture and has none.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analyzer/Source/CaptureRing.h"
#include "analyzer/Source/ChannelEntry.h"
#include "analyzer/Source/ConnectedInterfaces.h"
#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/Source/FunctionTimer.h"
#include "analyzer/Source/InterfaceNotice.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/RemoveLock.h"
#include "analyzer/framework/Timer.h"

class Device;

class StreamListener : public Grandel::Timer, public UIControl {
 public:
  // A period fits a block of the capture.
  static constexpr std::int32_t kLargestPeriod = 32767;

  // Receives the captured blocks on the GUI thread.
  class AudioProcessor {
   public:
    virtual ~AudioProcessor() = default;
    // `channels` points at the left and right arrays of `frames` samples.
    virtual void ProcessBlock(float* const* channels, const bool* enabled, std::int32_t channelCount,
                              std::int32_t offset, std::int32_t frames) = 0;
    // The sample rate over 44100, at least 1; set from any thread.
    void SetRateMultipleFor(std::uint32_t sampleRate) {
      rateMultiple_.store(sampleRate / 44100 > 1 ? sampleRate / 44100 : 1, std::memory_order_relaxed);
    }
    std::uint32_t RateMultiple() const { return rateMultiple_.load(std::memory_order_relaxed); }

   private:
    std::atomic<std::uint32_t> rateMultiple_{1};
  };

  // Told when the open driver's inputs were listed again.
  class Selector {
   public:
    virtual ~Selector() = default;
    virtual void DriversChanged(const std::vector<DeviceInfo>& drivers) = 0;
    virtual void ChannelsChanged(const std::vector<ChannelEntry>& channels) = 0;
    // What the user is told about the interface measured; empty: nothing (any longer).
    virtual void InterfaceNoticeChanged(const UString& notice) = 0;
  };

  // Shows the text of a failed open to the user.
  using Warn = std::function<void(const UString& text)>;

  class Data;

  explicit StreamListener(Device* device);
  // Waits until no block is being handed over, then closes the driver.
  ~StreamListener() override;

  void SetAudioProcessor(AudioProcessor* processor);
  // A selector set hears the notice standing now at once.
  void SetSelector(Selector* selector);
  Selector* GetSelector() const { return selector_; }
  // The default shows a warning box.
  void SetWarn(Warn warn) { warn_ = std::move(warn); }

  // Opens the named driver and starts capture; a driver capturing already
  // is kept as it is. A failure is logged and, once per driver until it
  // opens, shown; the driver is then closed again. A driver that finds no
  // interface is no failure to show: the selector's notice says that none is
  // there, and the next interface to arrive is taken up.
  bool OpenDriver(const DeviceInfo& driver);
  // Takes the driver down as far as it was brought up and wants no capture
  // until the next open; false.
  bool CloseDriver();
  bool ListDrivers();
  bool ListInputChannels();
  bool SetLeftInput(const ChannelEntry& entry, bool notify);
  bool SetRightInput(const ChannelEntry& entry, bool notify);
  bool SelectLeftInputByName(const UString& name) { return SelectInputByName(name, true); }
  bool SelectRightInputByName(const UString& name) { return SelectInputByName(name, false); }
  void SelectInput(const ChannelEntry& entry, bool left);
  std::int32_t PublishInputNames();

  // The timer: drains the rings.
  void Fire() override { DrainCaptureRings(); }
  void DrainCaptureRings();
  void DeliverBlock(std::int32_t frames);
  void ValueChanged(Value* value, float display) override;

  const std::vector<DeviceInfo>& Drivers() const { return drivers_; }
  const DeviceInfo& CurrentDriver() const { return current_; }
  const std::vector<ChannelEntry>& Inputs() const { return inputs_; }
  const ChannelEntry& LeftInput() const { return left_; }
  const ChannelEntry& RightInput() const { return right_; }
  std::uint32_t SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
  // Seconds from the oldest and from the newest period of the block last
  // handed over to its hand-over.
  double OldestPeriodDelay() const { return oldestDelay_; }
  double NewestPeriodDelay() const { return newestDelay_; }
  // Frames of periods lost: dropped because the ring was full, or never
  // handed over by the driver (its position moved past them).
  std::int64_t LostFrames() const;
  // Of them, those whose place the blocks handed over so far have reached
  // (as silence, or beyond the longest silence a loss is read as).
  std::int64_t LostFramesHandedOver() const;
  // Of them, the periods dropped because the ring was full: the reader had
  // fallen behind by a ring's frames.
  std::uint32_t DroppedPeriods() const;
  // Where in the block last handed over silence stands for lost frames, and how much.
  std::span<const CaptureRing::Gap> GapsInBlock() const { return blockGaps_; }
  // The rate the block last handed over came at: a block never holds two.
  std::uint32_t BlockRate() const { return blockRate_; }
  // The frames pending before a block is handed over: 1/15 s.
  std::int32_t BlockThreshold() const;
  Data& GetData() { return *data_; }
  // On a driver thread: the rate the driver runs at now, told to the
  // processor at once; the drain takes it over as the device's value.
  void DriverRateChanged(std::uint32_t rate);

 private:
  struct OpenFailure;
  // Closes whatever is open and opens the named driver; after the driver's
  // reset the capture goes on, the time the reset took lost in its place.
  bool Reopen(const DeviceInfo& driver, bool afterReset = false);
  std::unique_ptr<OpenFailure> Open(const DeviceInfo& driver, bool afterReset);
  void ReportFailure(const OpenFailure& failure);
  void ChooseInputs();
  bool SelectInputByName(const UString& name, bool left);
  void UseInput(ChannelEntry& side, const ChannelEntry& entry);
  void TakeSampleRate(std::uint32_t rate);
  void TakeDriverDown();
  // After an open, a reset or a change of the connected interfaces.
  void UpdateNotice();
  void ShowNotice(const UString& text);
  void InterfacesChanged();

  Device* device_;
  Value* boundLeft_ = nullptr;
  Value* boundRight_ = nullptr;
  AudioProcessor* processor_ = nullptr;
  Selector* selector_ = nullptr;
  std::unique_ptr<float[]> blockLeft_;
  std::unique_ptr<float[]> blockRight_;
  float* block_[2];
  std::vector<DeviceInfo> drivers_;
  DeviceInfo current_;
  std::vector<ChannelEntry> inputs_;
  ChannelEntry left_;
  ChannelEntry right_;
  std::atomic<std::uint32_t> sampleRate_{48000};
  double oldestDelay_ = 0;
  double newestDelay_ = 0;
  std::array<CaptureRing::Gap, 16> gaps_{};
  std::span<const CaptureRing::Gap> blockGaps_;
  std::uint32_t blockRate_ = 0;
  Grandel::RemoveLock removeLock_;
  Warn warn_;
  std::set<UString> warnedDrivers_;
  std::unique_ptr<Data> data_;
  // Capture was asked for and not closed since.
  bool wanted_ = false;
  // The notice standing, once there is one.
  std::optional<UString> noticeText_;
  // Takes a notice of what happened down once it has been read.
  FunctionTimer noticeExpiry_{[this] { ShowNotice(UString()); }};
  ConnectedInterfaces interfaces_;
  InterfaceNotice notice_;
  // The identifiers of the interface the user watched first, which the
  // capture goes back to whenever it is there, and of the one measured now.
  std::string chosenInterface_;
  std::string measuredInterface_;
  std::unique_ptr<ConnectedInterfacesWatch> watch_;
};
