#include "analyzer/Source/StreamListenerData.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The host's preferred period when the driver's own can be bettered.
constexpr std::int32_t kPreferredPeriod = 1024;

}  // namespace

StreamListener::Data::Data(StreamListener* owner) : listener(owner) {}

StreamListener::Data::~Data() { TakeDown(); }

std::int32_t StreamListener::Data::PreferredSize(std::int32_t minimum, std::int32_t maximum, std::int32_t preferred,
                                                 std::int32_t granularity) {
  if (granularity <= 0 || minimum == maximum) return preferred;
  std::int32_t size = (kPreferredPeriod / granularity) * granularity;
  if (size <= minimum) return preferred;
  while (size > maximum) size -= granularity;
  return size;
}

std::int32_t StreamListener::Data::QueryDriver() {
  IASIO* driver = connection.driver;
  if (!driver) {
    inputChannels = outputChannels = 0;
    return -1;
  }
  if (driver->getChannels(&inputChannels, &outputChannels) != ASE_OK) return -1;
  if (driver->getBufferSize(&minimumSize, &maximumSize, &preferredSize, &granularity) != ASE_OK) return -2;
  preferredSize = PreferredSize(minimumSize, maximumSize, preferredSize, granularity);
  if (driver->getSampleRate(&sampleRate) != ASE_OK) return -3;
  const double rate = sampleRate > 0.0 && sampleRate < 4294967296.0 ? sampleRate : 0.0;
  SampleRateChanged(rate);
  rateChanged.store(false);
  outputReady = driver->outputReady() == ASE_OK;
  return 0;
}

ASIOError StreamListener::Data::CreateBuffers() {
  inputBuffers = std::clamp(inputChannels, 0, kMaxBuffersPerDirection);
  outputBuffers = std::clamp(outputChannels, 0, kMaxBuffersPerDirection);
  const std::int32_t count = inputBuffers + outputBuffers;
  for (std::int32_t k = 0; k < count; ++k) {
    const bool input = k < inputBuffers;
    bufferInfos[k] = ASIOBufferInfo{input ? ASIOTrue : ASIOFalse, input ? k : k - inputBuffers, {nullptr, nullptr}};
  }
  IASIO* driver = connection.driver;
  lastCall = "createBuffers";
  if (!driver) return ASE_NotPresent;
  buffersAsked = true;
  if (ASIOError error = driver->createBuffers(bufferInfos.data(), count, preferredSize, &callbacks); error != ASE_OK) {
    return error;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    channelInfos[k] = ASIOChannelInfo{};
    channelInfos[k].channel = bufferInfos[k].channelNum;
    channelInfos[k].isInput = bufferInfos[k].isInput;
    lastCall = "getChannelInfo";
    if (ASIOError error = driver->getChannelInfo(&channelInfos[k]); error != ASE_OK) return error;
  }
  lastCall = "getLatencies";
  return driver->getLatencies(&inputLatency, &outputLatency);
}

void StreamListener::Data::TakeDown() {
  IASIO* driver = connection.driver;
  if (state == kStarted && driver) driver->stop();
  if (registered) ASIODispatch::Instance().Unregister(this);
  registered = false;
  if (buffersAsked && driver) driver->disposeBuffers();
  buffersAsked = false;
  inputBuffers = outputBuffers = 0;
  if (connection.index != -1) InstalledAsioDrivers::Get().Close(connection);
  connection.driver = nullptr;
  state = kClosed;
}

void StreamListener::Data::UseBuffers(std::int32_t left, std::int32_t right) {
  leftBuffer_.store(left, std::memory_order_relaxed);
  rightBuffer_.store(right, std::memory_order_relaxed);
}

const std::int32_t* StreamListener::Data::InputBuffer(std::int32_t buffer, std::int32_t half) const {
  if (buffer < 0 || buffer >= inputBuffers || channelInfos[buffer].type != ASIOSTInt32LSB) return nullptr;
  return static_cast<const std::int32_t*>(bufferInfos[buffer].buffers[half & 1]);
}

void StreamListener::Data::BufferSwitch(std::int32_t index) {
  const std::int32_t left = leftBuffer_.load(std::memory_order_relaxed);
  const std::int32_t right = rightBuffer_.load(std::memory_order_relaxed);
  if (left >= 0 && right >= 0) {
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (ring.Write(InputBuffer(left, index), InputBuffer(right, index), preferredSize)) {
      std::int64_t none = 0;
      firstPeriodTime.compare_exchange_strong(none, now, std::memory_order_relaxed);
      lastPeriodTime.store(now, std::memory_order_relaxed);
    }
  }
  if (outputReady && connection.driver) connection.driver->outputReady();
}

void StreamListener::Data::SampleRateChanged(double rate) {
  const auto whole = static_cast<std::uint32_t>(rate > 0.0 && rate < 4294967296.0 ? rate : 0.0);
  listener->DriverRateChanged(whole);
  rateChanged.store(true, std::memory_order_release);
}

void StreamListener::Data::ResetRequested() { resetRequested.store(true, std::memory_order_release); }
