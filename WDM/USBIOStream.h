#pragma once
// The isochronous audio of a USB interface: a continuous chain of 20 ms input
// requests from the device and output requests to it. Input is chased rather
// than taken at completion: every input packet is first filled with a known
// pattern, and the engine's Chase walks through the packets the bus has
// already written, copying them into a contiguous input ring. Each output
// request is built from a completed input request, packet for packet the same
// number of frames. Both rings get times from the bus-time calibrator.

#include <atomic>
#include <optional>

#include "WDM/BusTimeCalibrator.h"
#include "WDM/PageBuffer.h"
#include "WDM/PoolAllocation.h"
#include "WDM/RefCountedObject.h"
#include "WDM/USBIOLock.h"
#include "WDM/USBRequests.h"

inline constexpr ULONG kIsocPacketsPerRequest = 160;  // microframes: 20 ms
inline constexpr int kIsocRequestsFirstSubmitted = 8;
// How many requests the bus has filled the chain keeps, each until it makes
// a new request in its slot, the oldest first. The chase walks through every
// request as far as the bus has filled, and counts itself behind the bus only
// once the chain has made its request anew: the kept ones hold the longest
// period (4096 frames, 93 ms at 44.1 kHz) and an engine held up for most of a
// tenth of a second.
inline constexpr int kChaseRequests = 6;
// A request's data stays until the chain reuses its slot: the requests on the
// bus, and behind them those the chase may still have to walk through.
inline constexpr int kIsocRequestCount = kIsocRequestsFirstSubmitted + kChaseRequests;
// The staging ring holds this many requests of the longest packets: as few
// as still hold the longest period (4096 frames, 93 ms at 44.1 kHz) with its
// safety.
inline constexpr int kStagingPassRequests = 5;
inline constexpr ULONG kPatternCompareBytes = 24;

// What the engine schedules its output by: when the current pass of the
// staging ring began on the bus, the measured pace, the frames sent before
// it and the bytes the pass used.
struct USBOutputTiming {
  LONGLONG passStartTime;
  LONGLONG ticksPerMillionFrames;
  LONGLONG totalFramesAtPassStart;
  ULONG bytesUsed;
};

struct USBStreamSizes {
  ULONG framesPerMicroframe;  // m
  ULONG packetBytes;          // e = 3cm
  ULONG nominalPacketBytes;   // the whole frames of a microframe at the rate
  ULONG requestBytes;         // 160e
  ULONG inputRingBytes;       // half a second
  ULONG stagingBytes;         // kStagingPassRequests requests
  ULONG bytesPerSecond;

  static USBStreamSizes For(ULONG channels, ULONG rate);
};

// Fills `output` packet for packet with the frames `input` brought (at most
// `packetBytes` each), back to back; returns the bytes in all. An errored
// input packet brought none, but the output packet that mirrors it plays in
// a later microframe, through which the interface's clock runs as through
// any other: it carries what the packet before it in the request brought
// (before the first whole one, what that one brought; in a request with
// none whole, `nominalBytes`). Left empty, it would have the interface play
// that many frames fewer than its clock runs, for as long as the stream runs.
ULONG MirrorPacketLengths(const USBD_ISO_PACKET_DESCRIPTOR* input, USBD_ISO_PACKET_DESCRIPTOR* output, ULONG count,
                          ULONG packetBytes, ULONG nominalBytes);

class USBIOStream final : public RefCountedObject {
 public:
  // Null when the channel counts differ or anything cannot be made.
  static USBIOStream* Create(PDEVICE_OBJECT lowerDevice, const USBD_PIPE_INFORMATION& inputPipe,
                             const USBD_PIPE_INFORMATION& outputPipe, ULONG inputChannels, ULONG outputChannels,
                             ULONG rate);
  bool Start();
  void Stop();
  // Whether the stream carries these channels at this rate, so a stopped one can start again for them.
  bool Fits(ULONG inputChannels, ULONG outputChannels, ULONG rate) const;
  // The pipes of the streaming alternates selected anew, for a stopped stream's next start.
  void UsePipes(const USBD_PIPE_INFORMATION& inputPipe, const USBD_PIPE_INFORMATION& outputPipe);
  void GetBuffers(UCHAR** inputRing, UCHAR** stagingRing, ULONG* inputRingBytes) const;
  // The counter time of the chase's last progress; 0 once the chase has failed or the stream stopped.
  // When asked (`rejoinWhenBehind`), a chase that fell behind the chain joins
  // it again at the oldest request whose input the chain still keeps, the
  // input ring starting afresh there, rather than ending the chain: on a busy
  // computer a chase can come late, or the bus's packets in a burst.
  // Rejoins() counts it; the caller places its input anew. A chase that comes
  // to a request the chain has not made yet waits for it, unless the chain
  // has made none for half a second (it has ended).
  LONGLONG Chase(bool rejoinWhenBehind = false);
  // The chase also joins the chain again where the input resumes after
  // packets the bus wrote nothing into (the interface sent no frames for
  // them), rather than waiting on them: the bus never writes them later.
  unsigned Rejoins() const { return fRejoins; }
  // The counter time up to which the input ring holds the bus's input: the
  // start of the first microframe the chase has not taken. On the engine's path only.
  LONGLONG InputReachedTime() const { return fCalibrator->TimeOfMicroframe(fChaseMicroframe); }
  // The published output pass; returns the input ring's start time. From the
  // start until the first pass is made: a pass that ends at the staging
  // ring's end where the output begins, having sent nothing.
  LONGLONG GetOutputTiming(USBOutputTiming* timing) const;
  ULONG InputWritePosition() const { return fInputWrite.load(); }
  // The output frames, counted as the output timing counts them, that the bus
  // has taken from the staging ring by counter time `time`, or takes at any
  // moment then: those of the packets up to the one of the microframe under
  // way (the bus takes a packet once its microframe is over), and no further
  // than the bus has brought input in (it sends a microframe's output as it
  // receives its input). None before the output request of that microframe
  // is made, or while a completion is making it. On the engine's period path,
  // beside the completions that rewrite the output requests.
  std::optional<LONGLONG> OutputFramesTakenBy(LONGLONG time) const;
  const USBStreamSizes& Sizes() const { return fSizes; }
  // Runs `hook` (with `context`) half way through each rewrite of an output
  // request, on the completion's path; none: nullptr. For tests of what the
  // engine's period path reads meanwhile.
  void InterruptOutputRewrites(void (*hook)(void* context), void* context) {
    fRewriteHook = hook;
    fRewriteHookContext = context;
  }

 private:
  struct Request : PoolObject {
    USBIOStream* stream = nullptr;
    PIRP irp = nullptr;
    PoolURB urb{GET_ISO_URB_SIZE(kIsocPacketsPerRequest)};
    ULONG offset = 0;
    LONGLONG firstMicroframe = 0;
    LONGLONG framesBefore = 0;     // output only: the frames the stream sent before the request's
    PageBuffer* buffer = nullptr;  // input only
    bool isInput = false;
    std::atomic<bool> pending{false};  // on the bus, from its submission to its completion
    // Output only: counted up as the completion begins to rewrite the request
    // and again as it ends, so odd while it rewrites it. The engine's period
    // path, which reads the request meanwhile, takes what it read between two
    // equal even counts.
    std::atomic<ULONG> rewrites{0};
    UCHAR* Data() const;
    // Output only: the frames the stream sent before `microframe`, when the
    // request holds its packet; none while it is being rewritten (it is not made yet).
    std::optional<LONGLONG> FramesSentBefore(LONGLONG microframe, ULONG bytesPerFrame) const;
    _URB_ISOCH_TRANSFER& Transfer() const { return urb.Get()->UrbIsochronousTransfer; }
  };
  USBIOStream() = default;
  ~USBIOStream() override = default;
  void FreeRefCountedObject() override;
  bool Init(PDEVICE_OBJECT lowerDevice, const USBD_PIPE_INFORMATION& inputPipe, const USBD_PIPE_INFORMATION& outputPipe,
            ULONG channels, ULONG rate);
  Request* MakeRequest(bool isInput, ULONG offset);
  // Fills the URB of an input request of `packets` packets starting at the bus frame `startFrame`.
  void FillInputTransfer(Request* request, LONGLONG startFrame, ULONG packets, USBD_STATUS packetStatus);
  void PrepareInput(Request* request);
  void PrepareOutput(const Request* input);
  void PublishTiming(const USBOutputTiming& timing);
  // The output's first bytes go out at `microframe`: publishes the pass that ends there.
  void BeginOutputAt(LONGLONG microframe);
  void FillPattern(Request* request) const;
  bool StillPattern(const UCHAR* packet) const;
  void Submit(Request* request);
  static NTSTATUS IsocCompletionProc(PDEVICE_OBJECT, PIRP irp, PVOID context);
  ULONG CompleteFrames(const UCHAR* packet, ULONG length) const;
  // Moves the chase behind the bus to the oldest request it has filled whose
  // data the chain keeps for a request's time yet, or, when the chain has not
  // prepared the one the bus fills now, to the newest it has; false when that
  // is no newer than the chase's own.
  bool Rejoin();
  // Whether the slot `back` requests before `slot` still holds the request of the chain that far before `first`.
  bool KeepsRequest(int slot, LONGLONG first, int back) const;
  int NewestInputSlot() const;
  // The chase, and the input ring afresh, begin at `microframe` of the input request in `slot`.
  void JoinAt(int slot, LONGLONG microframe);
  // Once the bus has written a packet after the chase's, which it has not:
  // the first microframe from the chase's on whose packet holds input (the
  // chase's own, when it landed meanwhile). None while all the packets the bus
  // has had time to write since still hold the pattern.
  std::optional<LONGLONG> WrittenAfterEmptyPackets();
  // The slot of the request holding `microframe`'s packet among those the
  // chain holds, that packet, and the slot or the chase's when none holds it.
  std::optional<int> SlotHolding(LONGLONG microframe) const;
  const UCHAR* PacketOf(LONGLONG microframe) const;
  int SlotOf(LONGLONG microframe) const;
  // The first microframe from the chase on whose input packet the bus has not written yet.
  LONGLONG InputLandedBefore() const;
  // The chase's walk through the packets the bus has filled: the counter time
  // of the last progress, or none once the chase has fallen behind the bus
  // (the chain made its request anew) or the chain has ended.
  std::optional<LONGLONG> Walk();
  void CopyToInputRing(const UCHAR* data, ULONG bytes, LONGLONG microframe);

  BusTimeCalibrator* fCalibrator = nullptr;
  USBIOLock fIOLock;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  USBStreamSizes fSizes{};
  ULONG fChannels = 0;
  ULONG fRate = 0;
  UCHAR* fPattern = nullptr;
  UCHAR* fInputRing = nullptr;
  std::atomic<ULONG> fInputWrite{0};
  // Chase state, on the engine's path only.
  LONGLONG fChaseMicroframe = 0;
  LONGLONG fFirstInputMicroframe = 0;
  LONGLONG fLastProgress = 0;
  int fChaseRequest = 0;
  unsigned fRejoins = 0;
  LONGLONG fEmptyUpTo = 0;    // the packets after the chase's up to this microframe were still empty when looked at
  LONGLONG fNextBusLook = 0;  // when the chase next asks the bus how far it has come
  // Output timing: written by completions, published double-buffered.
  LONGLONG fTicksPerMillionFrames = 0;
  LONGLONG fFramesSinceMeasurement = 0;
  LONGLONG fNextMeasurement = 0;
  LONGLONG fPreviousMeasurement = 0;
  LONGLONG fTotalFrames = 0;
  USBOutputTiming fTiming[2] = {};
  std::atomic<LONG> fTimingIndex{0};
  std::atomic<LONGLONG> fInputRingStart{0};
  Request* fPriming = nullptr;
  Request* fInputs[kIsocRequestCount] = {};
  Request* fOutputs[kIsocRequestCount] = {};
  USBD_PIPE_HANDLE fInputPipe = nullptr;
  USBD_PIPE_HANDLE fOutputPipe = nullptr;
  LONGLONG fNextInputFrame = 0;
  LONGLONG fNextOutputFrame = 0;
  PageBuffer* fStaging = nullptr;
  UCHAR* fStagingData = nullptr;
  ULONG fBytesPerFrame = 0;
  int fNextInputIndex = 0;
  int fNextOutputIndex = 0;
  std::atomic<bool> fRunning{false};
  // When the chain last made its next requests, from a completed input request.
  std::atomic<LONGLONG> fLastInputCompletion{0};
  std::atomic<bool> fChaseFailed{false};
  ULONG fStagingOffset = 0;
  void (*fRewriteHook)(void*) = nullptr;
  void* fRewriteHookContext = nullptr;
};
