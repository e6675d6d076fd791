#pragma once
// The driver side of a StreamListener: the host connection, the driver's
// channels and buffers, and the ring its callback thread writes.

#include <array>
#include <atomic>
#include <cstdint>

#include "analyzer/Source/AsioDispatch.h"
#include "analyzer/Source/CaptureRing.h"
#include "analyzer/Source/InstalledAsioDrivers.h"
#include "analyzer/Source/StreamListener.h"

class StreamListener::Data : public AsioCallbackClient {
 public:
  static constexpr std::int32_t kMaxBuffersPerDirection = 96;
  // The open state as far as it climbed.
  static constexpr std::int32_t kClosed = 0;
  static constexpr std::int32_t kLoaded = 1;
  static constexpr std::int32_t kInitialised = 2;
  static constexpr std::int32_t kBuffersCreated = 3;
  static constexpr std::int32_t kStarted = 4;

  explicit Data(StreamListener* listener);
  ~Data() override;

  // 0, or -1 (channel counts), -2 (buffer sizes), -3 (sample rate).
  std::int32_t QueryDriver();
  // The driver's result; lastCall names the call that answered it.
  ASIOError CreateBuffers();
  // Undoes every step of an open that was done, latest first.
  void TakeDown();

  // Driver threads.
  void BufferSwitch(std::int32_t index) override;
  void SampleRateChanged(double rate) override;
  void ResetRequested() override;

  // The driver's buffer index the callback copies for a side; -1 copies nothing.
  void UseBuffers(std::int32_t left, std::int32_t right);

  // The preferred size the host chooses from the driver's sizes.
  static std::int32_t PreferredSize(std::int32_t minimum, std::int32_t maximum, std::int32_t preferred,
                                    std::int32_t granularity);

  StreamListener* listener;
  std::int32_t state = kClosed;
  // Steps done, each undone on its own.
  bool registered = false;
  bool buffersAsked = false;
  const char* lastCall = "";
  VLFX_Asio connection;
  ASIOCallbacks callbacks{};
  CaptureRing ring;
  ASIODriverInfo driverInfo{};
  std::int32_t inputChannels = 0;
  std::int32_t outputChannels = 0;
  std::int32_t minimumSize = 0;
  std::int32_t maximumSize = 0;
  std::int32_t preferredSize = 0;
  std::int32_t granularity = 0;
  double sampleRate = 0.0;
  bool outputReady = false;
  std::int32_t inputLatency = 0;
  std::int32_t outputLatency = 0;
  std::int32_t inputBuffers = 0;
  std::int32_t outputBuffers = 0;
  std::array<ASIOBufferInfo, 2 * kMaxBuffersPerDirection> bufferInfos{};
  std::array<ASIOChannelInfo, 2 * kMaxBuffersPerDirection> channelInfos{};
  // Raised on driver threads, taken by the next drain.
  std::atomic<bool> rateChanged{false};
  std::atomic<bool> resetRequested{false};
  // Steady-clock nanoseconds of the first period since the last drain (0
  // when none) and of the latest period.
  std::atomic<std::int64_t> firstPeriodTime{0};
  std::atomic<std::int64_t> lastPeriodTime{0};

 private:
  const std::int32_t* InputBuffer(std::int32_t buffer, std::int32_t half) const;

  std::atomic<std::int32_t> leftBuffer_{-1};
  std::atomic<std::int32_t> rightBuffer_{-1};
};
