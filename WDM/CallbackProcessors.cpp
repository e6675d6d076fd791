/*
 * Moves audio one engine period at a time between planar engine buffers, one run of samples per
 * channel, and a cyclic interleaved wave buffer. Init must succeed before Process runs, because
 * Process relies on the sizes and allocations Init checked. The plain processors copy or mix a
 * fixed number of bytes per period. The converting ones pass samples through a float scratch area
 * and one converter per channel, so their wave position moves by a different number of frames than
 * the engine's. Output is added to the mix, which other clients share.
 */
#include "WDM/CallbackProcessors.h"

#include <algorithm>
#include <cmath>

#include "WDM/DebugLog.h"

namespace {

constexpr ULONG kStereoChannels = 2;
constexpr ULONG kBytesPerSample = 4;
constexpr ULONG kStereoBytesPerFrame = kStereoChannels * kBytesPerSample;
constexpr ULONG kConverterFrameMultiple = 4;

// Every running client adds its share; the sum wraps like the device's mixer.
inline void MixInto(std::int32_t& mix, std::int32_t waveSample) {
  // The shift brings the 24-bit value down from the upper three bytes, 0x7FFFFF00 to 0x7FFFFF. The
  // addition is unsigned because signed overflow would be undefined rather than wrap.
  mix = static_cast<std::int32_t>(static_cast<std::uint32_t>(mix) + static_cast<std::uint32_t>(waveSample >> 8));
}

}  // namespace

bool CallbackProcessor::InitBuffer(const ProcessorSetup& setup, ULONG bytesPerCallback, const char* mismatchMessage) {
  if (!setup.buffer || setup.bufferLength == 0 || setup.framesPerCallback == 0 || bytesPerCallback == 0) return false;
  // With whole periods in the buffer, a position that starts on a period boundary stays on one, so
  // the plain processors can walk a period without testing for the buffer's end. At 480 stereo
  // frames a period is 3840 bytes: 7680 is accepted, 8000 is not.
  if (setup.bufferLength % bytesPerCallback != 0) {
    QUVO_LOG(mismatchMessage, setup.bufferLength, bytesPerCallback);
    return false;
  }
  fBuffer = setup.buffer;
  fBufferLength = setup.bufferLength;
  return true;
}

// The length need not be a power of two, so this subtracts instead of masking. InitBuffer refuses
// a zero length, with which the loop would never end.
void CallbackProcessor::Advance(ULONG* position, ULONG bytes) const {
  *position += bytes;
  while (*position >= fBufferLength) *position -= fBufferLength;
}

bool StereoProcessor::InitStereo(const ProcessorSetup& setup, const char* mismatchMessage) {
  fFramesPerCallback = setup.framesPerCallback;
  fBytesPerCallback = setup.framesPerCallback * kStereoBytesPerFrame;
  // Counted in samples, not bytes: with 480 frames per period and first channel 2, left starts at
  // sample 960 and right at 1440.
  fChannelOffset = setup.framesPerCallback * setup.firstChannel;
  if (!InitBuffer(setup, fBytesPerCallback, mismatchMessage)) return false;
  // The engine's period buffers hold exactly its channels; a pair past them would run off their end.
  if (setup.firstChannel + kStereoChannels > setup.engineChannels) {
    QUVO_LOG("Stereo pair at channel %u beyond the engine's %u channels\n", setup.firstChannel, setup.engineChannels);
    return false;
  }
  return true;
}

bool StereoAudioInCBProcessor::Init(const ProcessorSetup& setup) {
  QUVO_LOG("StereoAudioInCBProcessor size waveBufferByteLength %u\n", setup.bufferLength);
  return InitStereo(setup,
                    "StereoAudioInCBProcessor buffer size mismatch waveBufferByteLength %u, "
                    "sampleFramesBytesPerCallback %u\n");
}

void StereoAudioInCBProcessor::Process(const std::int32_t* input, std::int32_t*, ULONG* position) {
  std::int32_t* frame = Frame(*position);
  const std::int32_t* left = input + fChannelOffset;
  const std::int32_t* right = left + fFramesPerCallback;
  for (ULONG f = 0; f < fFramesPerCallback; ++f, frame += kStereoChannels) {
    frame[0] = left[f];
    frame[1] = right[f];
  }
  Advance(position, fBytesPerCallback);
}

bool StereoAudioOutCBProcessor::Init(const ProcessorSetup& setup) {
  return InitStereo(setup,
                    "StereoAudioOutCBProcessor buffer size mismatch waveBufferByteLength %u, "
                    "sampleFramesBytesPerCallback %u\n");
}

void StereoAudioOutCBProcessor::Process(const std::int32_t*, std::int32_t* output, ULONG* position) {
  std::int32_t* frame = Frame(*position);
  std::int32_t* left = output + fChannelOffset;
  std::int32_t* right = left + fFramesPerCallback;
  for (ULONG f = 0; f < fFramesPerCallback; ++f, frame += kStereoChannels) {
    MixInto(left[f], frame[0]);
    MixInto(right[f], frame[1]);
    // Cleared once read, so a frame the client does not rewrite before the next lap adds silence
    // instead of repeating.
    frame[0] = frame[1] = 0;
  }
  Advance(position, fBytesPerCallback);
}

StereoSRCProcessor::~StereoSRCProcessor() {
  delete fLeft;
  delete fRight;
  if (fScratch) ExFreePoolWithTag(fScratch, kQuvoPoolTag);
}

// On failure nothing is released here; the destructor frees whichever of the three allocations
// succeeded, so a processor that fails Init must still be deleted.
bool StereoSRCProcessor::InitConverters(ULONG inRate, ULONG outRate, ULONG blockSamples) {
  // Beyond this block the converters' buffers could not hold a period.
  if (blockSamples == 0 || blockSamples > static_cast<ULONG>(SampleRateConverter::kMaxBlockSamples)) {
    QUVO_LOG("Converter block of %u samples beyond its capacity of %d\n", blockSamples,
             SampleRateConverter::kMaxBlockSamples);
    return false;
  }
  // Two blocks in one allocation: the left channel fills the first half, the right channel the
  // second.
  fScratch = static_cast<float*>(
      ExAllocatePoolWithTag(NonPagedPool, std::size_t{2} * blockSamples * sizeof(float), kQuvoPoolTag));
  auto in = static_cast<std::int32_t>(inRate);
  auto out = static_cast<std::int32_t>(outRate);
  auto block = static_cast<std::int32_t>(blockSamples);
  fLeft = new SampleRateConverter(in, out, block);
  fRight = new SampleRateConverter(in, out, block);
  return fScratch && fLeft && fRight && fLeft->IsReady() && fRight->IsReady();
}

bool StereoSRCAudioInCBProcessor::Init(const ProcessorSetup& setup) {
  fBytesPerFrame = setup.bytesPerFrame;
  if (!InitStereo(setup,
                  "StereoSRCAudioInCBProcessor buffer size mismatch waveBufferByteLength %u, "
                  "sampleFramesBytesPerCallback %u\n")) {
    return false;
  }
  if (setup.framesPerCallback % kConverterFrameMultiple != 0) {
    QUVO_LOG("StereoSRCAudioInCBProcessor sampleFramesBytesPerCallback %u not a multiple of 4\n",
             setup.framesPerCallback);
    return false;
  }
  // Capture converts from the engine's rate to the client's, so a block is one engine period.
  return InitConverters(setup.engineRate, setup.clientRate, setup.framesPerCallback);
}

void StereoSRCAudioInCBProcessor::Process(const std::int32_t* input, std::int32_t*, ULONG* position) {
  const std::int32_t* left = input + fChannelOffset;
  const std::int32_t* right = left + fFramesPerCallback;
  const float scale = fLeft->InputScale();
  for (ULONG f = 0; f < fFramesPerCallback; ++f) {
    fScratch[f] = static_cast<float>(left[f]) * scale;
    fScratch[fFramesPerCallback + f] = static_cast<float>(right[f]) * scale;
  }
  fLeft->Write(fScratch);
  fRight->Write(fScratch + fFramesPerCallback);
  // The left count stands for both channels: the converters have the same rates and block and are
  // fed in step. Skipping either Convert would pull the channels apart.
  auto frames = static_cast<ULONG>(fLeft->Convert());
  fRight->Convert();
  ReadFrames(*position, frames);
  Advance(position, fBytesPerFrame * frames);
}

void StereoSRCAudioInCBProcessor::ReadFrames(ULONG position, ULONG frames) {
  // Converted periods need not end at the buffer's end, so the copy may split. In a 3840-byte
  // buffer at position 3600, 30 frames fit; of 40 frames, the last 10 go to the start.
  ULONG untilEnd = (fBufferLength - position) / kStereoBytesPerFrame;
  ULONG first = std::min(frames, untilEnd);
  std::int32_t* at = Frame(position);
  fLeft->ReadInterleaved(at, static_cast<std::int32_t>(first));
  fRight->ReadInterleaved(at + 1, static_cast<std::int32_t>(first));
  if (first == frames) return;
  fLeft->ReadInterleaved(Frame(0), static_cast<std::int32_t>(frames - first));
  fRight->ReadInterleaved(Frame(0) + 1, static_cast<std::int32_t>(frames - first));
}

bool StereoSRCAudioOutCBProcessor::Init(const ProcessorSetup& setup) {
  fBytesPerFrame = setup.bytesPerFrame;
  if (!InitStereo(setup,
                  "StereoSRCAudioOutCBProcessor buffer size mismatch waveBufferByteLength %u, "
                  "sampleFramesBytesPerCallback %u\n")) {
    return false;
  }
  if (setup.engineRate == 0) return false;
  // Single precision, as the share has always been computed.
  fClientSamplesPerCallback =
      static_cast<ULONG>(std::ceil(static_cast<float>(setup.framesPerCallback) * static_cast<float>(setup.clientRate) /
                                   static_cast<float>(setup.engineRate)));
  QUVO_LOG("fClientSamplesPerCallback = %lu\n", fClientSamplesPerCallback);
  // Here the block is in client frames, rounded up so that a conversion does not fall short of a
  // period: 64 engine frames at 48000 from a 44100 client need 58.8, so 59 are taken.
  return InitConverters(setup.clientRate, setup.engineRate, fClientSamplesPerCallback);
}

// The caller must have checked that a full period is pending; otherwise the unsigned subtraction
// would wrap.
void StereoSRCAudioOutCBProcessor::DeliverPending(std::int32_t* output) {
  std::int32_t* left = output + fChannelOffset;
  fLeft->ReadAdd(left, static_cast<std::int32_t>(fFramesPerCallback));
  fRight->ReadAdd(left + fFramesPerCallback, static_cast<std::int32_t>(fFramesPerCallback));
  fPending -= fFramesPerCallback;
}

void StereoSRCAudioOutCBProcessor::Process(const std::int32_t*, std::int32_t* output, ULONG* position) {
  // Rounding the block up leaves a surplus: 59 client frames make about 64.2 engine frames, so
  // some 0.2 stay behind each time. Once they add up to a whole period, it is delivered from the
  // converters alone, and the wave position stays put because no client frames were consumed.
  if (fPending >= fFramesPerCallback) {
    DeliverPending(output);
    return;
  }
  ULONG at = *position;
  for (ULONG f = 0; f < fClientSamplesPerCallback; ++f) {
    std::int32_t* frame = Frame(at);
    // The low byte is dropped before scaling by 2 to the power -31, so a full-scale 0x7FFFFF
    // becomes about 1/256, not 1.0.
    fScratch[f] = static_cast<float>(frame[0] >> 8) * fInputScale;
    fScratch[fClientSamplesPerCallback + f] = static_cast<float>(frame[1] >> 8) * fInputScale;
    frame[0] = frame[1] = 0;
    at += fBytesPerFrame;
    // Wrapped frame by frame, since a client block need not divide the buffer: 59 frames are 472
    // bytes at 8 bytes each.
    if (at >= fBufferLength) at -= fBufferLength;
  }
  fLeft->Write(fScratch);
  fRight->Write(fScratch + fClientSamplesPerCallback);
  fPending += static_cast<ULONG>(fLeft->Convert());
  fRight->Convert();
  // While the converters hold less than a period, nothing is added to the mix, yet the client's
  // frames have been consumed and the position still advances.
  if (fPending >= fFramesPerCallback) DeliverPending(output);
  Advance(position, fBytesPerFrame * fClientSamplesPerCallback);
}

bool MultiChannelProcessor::InitMulti(const ProcessorSetup& setup, const char* mismatchMessage) {
  if (setup.waveChannels == 0 || setup.engineChannels == 0) return false;
  fWaveChannels = setup.waveChannels;
  // Bounds the channel loops on both sides: an 8-channel wave frame on a 2-channel engine moves 2
  // channels, while the step between frames stays 8.
  fCopyChannels = std::min(setup.waveChannels, setup.engineChannels);
  fFramesPerCallback = setup.framesPerCallback;
  fBytesPerCallback = setup.waveChannels * setup.framesPerCallback * kBytesPerSample;
  return InitBuffer(setup, fBytesPerCallback, mismatchMessage);
}

bool MuntiChAudioInCBProcessor::Init(const ProcessorSetup& setup) {
  QUVO_LOG("MuntiChAudioInCBProcessor size waveBufferByteLength %u\n", setup.bufferLength);
  return InitMulti(setup,
                   "MuntiChAudioInCBProcessor buffer size mismatch waveBufferByteLength %u, "
                   "sampleFramesBytesPerCallback %u\n");
}

void MuntiChAudioInCBProcessor::Process(const std::int32_t* input, std::int32_t*, ULONG* position) {
  std::int32_t* frame = Frame(*position);
  for (ULONG f = 0; f < fFramesPerCallback; ++f, frame += fWaveChannels) {
    // Channel c of frame f sits at c x frames + f in the engine's buffer. Wave channels beyond the
    // copied ones are not written.
    for (ULONG c = 0; c < fCopyChannels; ++c) frame[c] = input[c * fFramesPerCallback + f];
  }
  Advance(position, fBytesPerCallback);
}

bool MultiChAudioOutCBProcessor::Init(const ProcessorSetup& setup) {
  return InitMulti(setup,
                   "MultiChAudioOutCBProcessor buffer size mismatch waveBufferByteLength %u, "
                   "sampleFramesBytesPerCallback %u\n");
}

void MultiChAudioOutCBProcessor::Process(const std::int32_t*, std::int32_t* output, ULONG* position) {
  const std::int32_t* frame = Frame(*position);
  for (ULONG f = 0; f < fFramesPerCallback; ++f, frame += fWaveChannels) {
    // The same indexing in reverse, but added to the mix, so other clients' shares of this period
    // survive.
    for (ULONG c = 0; c < fCopyChannels; ++c) MixInto(output[c * fFramesPerCallback + f], frame[c]);
  }
  Advance(position, fBytesPerCallback);
}
