#pragma once
// What a WaveRT stream runs once per engine period: it moves one period between
// the engine's planar period buffer and the stream's cyclic WaveRT buffer.
// Processors are built at PASSIVE_LEVEL with everything they need allocated;
// Process runs at DISPATCH_LEVEL under the stream's spin lock and allocates,
// blocks and locks nothing.

#include <cstdint>

#include "WDM/PoolAllocation.h"
#include "WDM/SampleRateConverter.h"

// Where a processor works: the WaveRT buffer and the engine period's shape.
struct ProcessorSetup {
  std::uint8_t* buffer = nullptr;
  ULONG bufferLength = 0;
  ULONG firstChannel = 0;
  ULONG framesPerCallback = 0;
  // The engine's channel count in this direction: its period buffers hold exactly these.
  ULONG engineChannels = 0;
  // Channels of a WaveRT frame (multichannel streams).
  ULONG waveChannels = 2;
  ULONG bytesPerFrame = 8;
  ULONG engineRate = 0;
  ULONG clientRate = 0;
};

class CallbackProcessor : public PoolObject {
 public:
  virtual ~CallbackProcessor() = default;
  // One period at the byte offset `position`, which moves on: capture reads
  // `input`, render adds its share to `output`.
  virtual void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) = 0;

 protected:
  // The common checks of every processor; false (after logging `name`'s
  // mismatch) when the buffer is not a whole number of bytesPerCallback.
  bool InitBuffer(const ProcessorSetup& setup, ULONG bytesPerCallback, const char* mismatchMessage);
  void Advance(ULONG* position, ULONG bytes) const;
  std::int32_t* Frame(ULONG position) const { return reinterpret_cast<std::int32_t*>(fBuffer + position); }

  std::uint8_t* fBuffer = nullptr;
  ULONG fBufferLength = 0;
};

// The stereo processors' shared fields: the pair's place in the engine's buffers.
class StereoProcessor : public CallbackProcessor {
 protected:
  // False when the pair does not lie within the engine's channels.
  bool InitStereo(const ProcessorSetup& setup, const char* mismatchMessage);

  ULONG fChannelOffset = 0;
  ULONG fFramesPerCallback = 0;
  ULONG fBytesPerCallback = 0;
};

class StereoAudioInCBProcessor final : public StereoProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;
};

class StereoAudioOutCBProcessor final : public StereoProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;
};

// Both converting processors: a converter per channel and a float scratch area.
class StereoSRCProcessor : public StereoProcessor {
 public:
  ~StereoSRCProcessor() override;

 protected:
  // Builds the converters for a block of `blockSamples` from inRate to outRate.
  bool InitConverters(ULONG inRate, ULONG outRate, ULONG blockSamples);

  ULONG fBytesPerFrame = 8;
  float* fScratch = nullptr;
  SampleRateConverter* fLeft = nullptr;
  SampleRateConverter* fRight = nullptr;
};

class StereoSRCAudioInCBProcessor final : public StereoSRCProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;

 private:
  void ReadFrames(ULONG position, ULONG frames);
};

class StereoSRCAudioOutCBProcessor final : public StereoSRCProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;

 private:
  void DeliverPending(std::int32_t* output);

  ULONG fClientSamplesPerCallback = 0;
  ULONG fPending = 0;
  float fInputScale = 1.0f / (65536.0f * 32768.0f);
};

// The multichannel processors: up to the engine's channels of each interleaved frame.
class MultiChannelProcessor : public CallbackProcessor {
 protected:
  bool InitMulti(const ProcessorSetup& setup, const char* mismatchMessage);

  ULONG fWaveChannels = 0;
  ULONG fCopyChannels = 0;
  ULONG fFramesPerCallback = 0;
  ULONG fBytesPerCallback = 0;
};

class MuntiChAudioInCBProcessor final : public MultiChannelProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;
};

class MultiChAudioOutCBProcessor final : public MultiChannelProcessor {
 public:
  bool Init(const ProcessorSetup& setup);
  void Process(const std::int32_t* input, std::int32_t* output, ULONG* position) override;
};

// A processor of that kind set up for `setup`, or none when it cannot be.
template <typename Processor>
CallbackProcessor* BuildProcessor(const ProcessorSetup& setup) {
  auto* processor = new Processor;
  if (processor && processor->Init(setup)) return processor;
  delete processor;
  return nullptr;
}
