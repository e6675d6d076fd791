#pragma once
// Audio DMA rings in memory for the PCI Express engine, written and read by a
// test or benchmark as the device would.

#include <vector>

#include "WDM/ThunderboltAudioDMA.h"

namespace wdm_test {

// Rings in memory, written by the test as the device would.
class FakeAudioDMA final : public ThunderboltAudioDMA {
 public:
  NTSTATUS StartAudioDMA(const ThunderboltDMAFormat& format, ULONG interval) override {
    ++starts;
    lastFormat = format;
    lastInterval = interval;
    return STATUS_SUCCESS;
  }
  void StopAudioDMA() override { ++stops; }
  void SetInterruptClient(InterruptClient* client) override { interruptClient = client; }
  bool GetDMABuffers(ThunderboltDMABuffers* buffers) override {
    buffers->input = input.data();
    buffers->output = output.data();
    buffers->timeStamps = &history;
    return true;
  }

  std::vector<std::uint32_t> input = std::vector<std::uint32_t>(kInputAudioBufferBytes / 4);
  std::vector<std::uint32_t> output = std::vector<std::uint32_t>(kOutputAudioBufferBytes / 4);
  ThunderboltTimeStamps history{};
  InterruptClient* interruptClient = nullptr;
  int starts = 0;
  int stops = 0;
  ThunderboltDMAFormat lastFormat{};
  ULONG lastInterval = 0;
};

}  // namespace wdm_test
