#pragma once
// A scripted low-latency driver for the capture's tests, served by its own
// in-process library (libFakeAsio.so) through the registry and COM like a
// real one. Every class identifier gets the same driver; the test scripts
// its answers and reads what the host did through FakeAsioControl, which the
// library exports.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"

namespace fake_asio {

// The operation that fails, in the order a host calls them.
enum class Step : std::int32_t {
  kNone,
  kInit,
  kChannels,
  kBufferSize,
  kSampleRate,
  kCreateBuffers,
  kChannelInfo,
  kLatencies,
  kStart,
};

struct Script {
  // Answers.
  std::int32_t inputs = 8;
  std::int32_t outputs = 8;
  std::int32_t minimum = 256;
  std::int32_t maximum = 256;
  std::int32_t preferred = 256;
  std::int32_t granularity = -1;
  double rate = 48000.0;
  ASIOSampleType sampleType = ASIOSTInt32LSB;
  Step failAt = Step::kNone;
  char errorText[124] = "The fake interface is not connected.";
  // Whether it counts the periods lost since the host's start, and how many.
  bool countsLostPeriods = false;
  std::uint64_t lostPeriods = 0;
  // The interfaces the driver knows, by identifier, in the order it found
  // them: init takes the first of those the host prefers that is there, else
  // the first. Empty: it says it took none.
  std::vector<std::string> interfaces;

  // What the host did.
  std::atomic<std::int32_t> liveDrivers{0};
  std::int32_t createBuffersCalls = 0;
  std::int32_t disposeCalls = 0;
  std::int32_t startCalls = 0;
  std::int32_t stopCalls = 0;
  std::int32_t bufferCount = 0;
  std::int32_t bufferSize = 0;
  ASIOCallbacks callbacks{};
  bool buffersLive = false;
  // The host's list of the interfaces it wants, as last given.
  std::string preferredInterfaces;
  // The two halves of each input's buffer, as handed to the host.
  std::int32_t* inputHalves[128][2] = {};
};

}  // namespace fake_asio

extern "C" fake_asio::Script* FakeAsioControl();
// Back to the default answers, with nothing observed.
extern "C" void FakeAsioReset();
