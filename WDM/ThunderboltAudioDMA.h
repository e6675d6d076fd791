#pragma once
// What the PCI Express audio engine needs of its provider: audio DMA on the
// device, the audio interrupt, and the host rings the device reads and writes.
// The provider answers it; tests give the engine rings of their own.

#include "WDM/PoolAllocation.h"
#include "WDM/ThunderboltProvider.h"

class ThunderboltAudioDMA : public PoolObject {
 public:
  virtual ~ThunderboltAudioDMA() = default;
  virtual NTSTATUS StartAudioDMA(const ThunderboltDMAFormat& format, ULONG interruptInterval) = 0;
  virtual void StopAudioDMA() = 0;
  virtual void SetInterruptClient(InterruptClient* client) = 0;
  virtual bool GetDMABuffers(ThunderboltDMABuffers* buffers) = 0;
  // Bytes the rings may use: output, input.
  virtual ULONG OutputBytes() const { return kOutputAudioBufferBytes; }
  virtual ULONG InputBytes() const { return kInputAudioBufferBytes; }
};

