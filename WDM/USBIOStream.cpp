#include "WDM/USBIOStream.h"

#include <algorithm>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/IoManager.h"

namespace {

constexpr LONGLONG kFramesPerRequest = kIsocPacketsPerRequest / 8;
// The bus takes requests for any frame still ahead. The priming request goes
// first, 2 frames ahead for sending the first requests; a frame of it starts
// the endpoint. The input follows it at once (a microframe the bus reads for
// both would split the interface's frames between them), and the output keeps
// its 80 frames behind the input's first requests.
constexpr LONGLONG kPrimingLeadFrames = 2;
constexpr ULONG kPrimingPackets = 8;
constexpr LONGLONG kInputLeadFrames = kPrimingLeadFrames + kPrimingPackets / 8;
constexpr LONGLONG kOutputLeadFrames = kInputLeadFrames + 80;
constexpr USBD_STATUS kPacketPending = 0x103;
// A chain that has made no request for this long has ended; the longest hold
// of its completions a busy computer puts in its way is shorter.
constexpr LONGLONG kChainEndedAfterMs = 500;

}  // namespace

USBStreamSizes USBStreamSizes::For(ULONG channels, ULONG rate) {
  USBStreamSizes sizes{};
  sizes.framesPerMicroframe = rate <= 48000 ? 7 : rate <= 96000 ? 13 : 25;
  sizes.packetBytes = 3 * channels * sizes.framesPerMicroframe;
  sizes.nominalPacketBytes = 3 * channels * (rate / 8000);
  sizes.requestBytes = kIsocPacketsPerRequest * sizes.packetBytes;
  sizes.inputRingBytes = 3 * channels * rate / 2;
  sizes.stagingBytes = kStagingPassRequests * sizes.requestBytes;
  sizes.bytesPerSecond = 3 * channels * rate;
  return sizes;
}

ULONG MirrorPacketLengths(const USBD_ISO_PACKET_DESCRIPTOR* input, USBD_ISO_PACKET_DESCRIPTOR* output, ULONG count,
                          ULONG packetBytes, ULONG nominalBytes) {
  // A packet that brought no frames, whether errored or empty, says nothing of the clock.
  const auto whole = [](const USBD_ISO_PACKET_DESCRIPTOR& packet) {
    return USBD_SUCCESS(packet.Status) && packet.Length > 0;
  };
  const USBD_ISO_PACKET_DESCRIPTOR* firstWhole = std::find_if(input, input + count, whole);
  ULONG length = firstWhole != input + count ? std::min(firstWhole->Length, packetBytes) : nominalBytes;
  ULONG sum = 0;
  ULONG empty = 0;
  for (ULONG i = 0; i < count; ++i) {
    const auto& in = input[i];
    if (whole(in)) {
      length = std::min(in.Length, packetBytes);
    } else if (empty++ == 0) {
      QUVO_LOG("0 length packet %08x %d %d!!!\n", in.Status, i, in.Length);
    }
    output[i] = {sum, length, 0};
    sum += length;
  }
  // The rest in one line: a line a packet held the completion up for
  // milliseconds with the log on, and with it the requests it sends, which
  // then went out after their microframes and came back empty in turn.
  if (empty > 1) QUVO_LOG("%lu more 0 length packets in the request\n", static_cast<unsigned long>(empty - 1));
  return sum;
}

UCHAR* USBIOStream::Request::Data() const {
  return isInput ? static_cast<UCHAR*>(buffer->Map()) : stream->fStagingData + offset;
}

USBIOStream* USBIOStream::Create(PDEVICE_OBJECT lowerDevice, const USBD_PIPE_INFORMATION& inputPipe,
                                 const USBD_PIPE_INFORMATION& outputPipe, ULONG inputChannels, ULONG outputChannels,
                                 ULONG rate) {
  QUVO_LOG("USBIOStream::Init numInCh %d, numOutCh %d, sampleRate %d\n", inputChannels, outputChannels, rate);
  if (inputChannels != outputChannels) {
    QUVO_LOG("Hey, numInCh %d, numOutCh %d, expected to match\n", inputChannels, outputChannels);
    return nullptr;
  }
  auto* stream = new USBIOStream;
  if (!stream) return nullptr;
  if (!stream->Init(lowerDevice, inputPipe, outputPipe, inputChannels, rate)) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

bool USBIOStream::Init(PDEVICE_OBJECT lowerDevice, const USBD_PIPE_INFORMATION& inputPipe,
                       const USBD_PIPE_INFORMATION& outputPipe, ULONG channels, ULONG rate) {
  fLowerDevice = lowerDevice;
  fCalibrator = new BusTimeCalibrator;
  // The anchor is read by Start, where the frames chosen from it must still lie ahead.
  if (!fCalibrator || !fCalibrator->Init(lowerDevice)) return false;
  fSizes = USBStreamSizes::For(channels, rate);
  fChannels = channels;
  fRate = rate;
  fBytesPerFrame = 3 * channels;
  UsePipes(inputPipe, outputPipe);
  fStaging = new PageBuffer(fSizes.stagingBytes, true);
  fStagingData = fStaging ? static_cast<UCHAR*>(fStaging->Map()) : nullptr;
  fInputRing = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, fSizes.inputRingBytes, kQuvoPoolTag));
  fPattern = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, fSizes.packetBytes, kQuvoPoolTag));
  if (!fStagingData || !fInputRing || !fPattern) return false;
  std::memset(fStagingData, 0, fSizes.stagingBytes);
  std::memset(fInputRing, 0, fSizes.inputRingBytes);
  QUVO_LOG("sampleFramesPer_uFrame %u, max_uFrameSize %u, fBytesPerSampleFrame %u\n", fSizes.framesPerMicroframe,
           fSizes.packetBytes, fBytesPerFrame);
  for (ULONG i = 0; i < fSizes.packetBytes; ++i) fPattern[i] = static_cast<UCHAR>(~i);
  fPriming = MakeRequest(true, 0);
  if (!fPriming) return false;
  for (int slot = 0; slot < kIsocRequestCount; ++slot) {
    fInputs[slot] = MakeRequest(true, fSizes.requestBytes * slot);
    fOutputs[slot] = MakeRequest(false, fSizes.requestBytes * slot);
    if (!fInputs[slot] || !fOutputs[slot]) return false;
  }
  return true;
}

bool USBIOStream::Fits(ULONG inputChannels, ULONG outputChannels, ULONG rate) const {
  return inputChannels == fChannels && outputChannels == fChannels && rate == fRate;
}

void USBIOStream::UsePipes(const USBD_PIPE_INFORMATION& inputPipe, const USBD_PIPE_INFORMATION& outputPipe) {
  fInputPipe = inputPipe.PipeHandle;
  fOutputPipe = outputPipe.PipeHandle;
}

USBIOStream::Request* USBIOStream::MakeRequest(bool isInput, ULONG offset) {
  auto* request = new Request;
  if (!request) return nullptr;
  request->stream = this;
  request->isInput = isInput;
  request->offset = offset;
  request->irp = IoAllocateIrp(fLowerDevice->StackSize, FALSE);
  if (isInput) request->buffer = new PageBuffer(fSizes.requestBytes, false);
  if (!request->irp || !request->urb.Get() || (isInput && (!request->buffer || !request->buffer->Map()))) {
    if (request->irp) IoFreeIrp(request->irp);
    delete request->buffer;
    delete request;
    return nullptr;
  }
  return request;
}

void USBIOStream::FreeRefCountedObject() {
  Stop();
  auto free = [](Request*& request) {
    if (!request) return;
    if (request->irp) IoFreeIrp(request->irp);
    delete request->buffer;
    delete request;
    request = nullptr;
  };
  free(fPriming);
  for (int slot = 0; slot < kIsocRequestCount; ++slot) {
    free(fInputs[slot]);
    free(fOutputs[slot]);
  }
  delete std::exchange(fStaging, nullptr);
  delete std::exchange(fCalibrator, nullptr);
  if (fInputRing) ExFreePoolWithTag(std::exchange(fInputRing, nullptr), kQuvoPoolTag);
  if (fPattern) ExFreePoolWithTag(std::exchange(fPattern, nullptr), kQuvoPoolTag);
}

bool USBIOStream::Start() {
  if (!fInputPipe || !fOutputPipe || !fStagingData || !fCalibrator) return false;
  // The anchor comes first: on a busy computer reading it can take many
  // tries, and the frames chosen below must still lie ahead when the
  // requests go out and when the engine first chases them.
  if (!fCalibrator->ReadInitialAnchor()) return false;
  fIOLock.Reset();
  const LONGLONG frame = fCalibrator->CurrentFrame();
  std::memset(fStagingData, 0, fSizes.stagingBytes);
  fStagingOffset = 0;
  fFramesSinceMeasurement = 0;
  fNextMeasurement = 0;
  fTotalFrames = 0;
  fNextInputFrame = frame + kInputLeadFrames;
  fNextOutputFrame = frame + kOutputLeadFrames;
  const LONGLONG outputStart = 8 * fNextOutputFrame;
  fTicksPerMillionFrames = fCalibrator->Frequency() * 1000000 / (fSizes.bytesPerSecond / fBytesPerFrame);
  fTiming[0] = fTiming[1] = {};
  BeginOutputAt(outputStart);
  fNextInputIndex = 0;
  fNextOutputIndex = 0;
  // The priming request makes the bus start the endpoint; its data is not used.
  FillInputTransfer(fPriming, frame + kPrimingLeadFrames, kPrimingPackets, USBD_STATUS_SUCCESS);
  for (int i = 0; i < kIsocRequestsFirstSubmitted; ++i) PrepareInput(fInputs[fNextInputIndex]);
  fChaseFailed = false;
  fLastInputCompletion = PerformanceCounterNow();
  fFirstInputMicroframe = fInputs[0]->firstMicroframe;
  JoinAt(0, fFirstInputMicroframe);
  QUVO_LOG("USBIOStream::Start at uFrame %llu\n", static_cast<unsigned long long>(fChaseMicroframe));
  // Everything is in place before the first request goes out: a request
  // completing while the rest are still being sent prepares the chain's next
  // one, and must find the stream's state whole.
  fRunning = true;
  Submit(fPriming);
  for (int i = 0; i < kIsocRequestsFirstSubmitted; ++i) Submit(fInputs[i]);
  // A computer that held this thread up past the input's first frames has
  // lost them: the bus never writes a packet sent for a microframe gone by,
  // and a chase waiting for one would wait until its request came round
  // again. It begins at the first microframe still ahead when they went out.
  const LONGLONG lost = 8 * (fCalibrator->CurrentFrame() + 1) - fFirstInputMicroframe;
  if (lost > 0) {
    QUVO_LOG("input begins %lld uFrames late\n", lost);
    // Later than every request sent: the engine's chase finds them gone by
    // and rejoins the chain where the bus is.
    const LONGLONG request = lost / LONGLONG(kIsocPacketsPerRequest);
    if (request >= kIsocRequestsFirstSubmitted) return true;
    JoinAt(int(request), fFirstInputMicroframe + lost);
  }
  return true;
}

void USBIOStream::BeginOutputAt(LONGLONG microframe) {
  // Until its first pass is made, the stream's output is a pass that ends
  // where the output begins, at the staging ring's end: the engine can join
  // the stream as soon as a period of input has come, rather than a whole
  // pass later, and its writes before the output begins are never sent. Its
  // pace is the nominal one until the first pass measures it from there.
  fPreviousMeasurement = fCalibrator->TimeOfMicroframe(microframe);
  PublishTiming({fPreviousMeasurement, fTicksPerMillionFrames, 0, fSizes.stagingBytes});
}

void USBIOStream::Stop() {
  if (!fInputPipe || !fOutputPipe) return;
  QUVO_LOG("begin stop\n");
  fRunning = false;
  AbortPipe(fLowerDevice, fInputPipe);
  AbortPipe(fLowerDevice, fOutputPipe);
  fIOLock.AbortAndWait();
  QUVO_LOG("end stop wait\n");
}

void USBIOStream::GetBuffers(UCHAR** inputRing, UCHAR** stagingRing, ULONG* inputRingBytes) const {
  *inputRing = fInputRing;
  *stagingRing = fStagingData;
  *inputRingBytes = fSizes.inputRingBytes;
}

void USBIOStream::FillPattern(Request* request) const {
  UCHAR* data = request->Data();
  for (ULONG packet = 0; packet < kIsocPacketsPerRequest; ++packet) {
    std::memcpy(data + packet * fSizes.packetBytes, fPattern, fSizes.packetBytes);
  }
}

void USBIOStream::FillInputTransfer(Request* request, LONGLONG startFrame, ULONG packets, USBD_STATUS packetStatus) {
  auto& transfer = request->Transfer();
  transfer = {};
  transfer.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(kIsocPacketsPerRequest));
  transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  transfer.PipeHandle = fInputPipe;
  transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  transfer.TransferBuffer = request->Data();
  transfer.TransferBufferLength = packets * fSizes.packetBytes;
  transfer.StartFrame = static_cast<ULONG>(startFrame);
  transfer.NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; ++i) {
    transfer.IsoPacket[i] = {i * fSizes.packetBytes, fSizes.packetBytes, packetStatus};
  }
  request->firstMicroframe = startFrame * 8;
}

void USBIOStream::PrepareInput(Request* request) {
  FillInputTransfer(request, fNextInputFrame, kIsocPacketsPerRequest, kPacketPending);
  FillPattern(request);
  fNextInputFrame += kFramesPerRequest;
  fNextInputIndex = (fNextInputIndex + 1) % kIsocRequestCount;
}

void USBIOStream::PrepareOutput(const Request* input) {
  Request* request = fOutputs[fNextOutputIndex];
  // The engine's period path may read the request meanwhile: counted odd, it is not made yet.
  const ULONG rewrite = request->rewrites.load(std::memory_order_relaxed) + 1;
  request->rewrites.store(rewrite, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  request->offset = fStagingOffset;
  auto& transfer = request->Transfer();
  const auto& received = input->Transfer();
  transfer = {};
  transfer.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(kIsocPacketsPerRequest));
  transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  transfer.PipeHandle = fOutputPipe;
  transfer.TransferBuffer = request->Data();
  transfer.StartFrame = static_cast<ULONG>(fNextOutputFrame);
  transfer.NumberOfPackets = kIsocPacketsPerRequest;
  const ULONG sum = MirrorPacketLengths(received.IsoPacket, transfer.IsoPacket, kIsocPacketsPerRequest,
                                        fSizes.packetBytes, fSizes.nominalPacketBytes);
  transfer.TransferBufferLength = sum;
  request->firstMicroframe = fNextOutputFrame * 8;
  if (fRewriteHook) fRewriteHook(fRewriteHookContext);
  request->framesBefore = fTotalFrames + fStagingOffset / fBytesPerFrame;
  request->rewrites.store(rewrite + 1, std::memory_order_release);
  fNextOutputFrame += kFramesPerRequest;
  fNextOutputIndex = (fNextOutputIndex + 1) % kIsocRequestCount;
  fStagingOffset += sum;
  if (fStagingOffset + fSizes.requestBytes <= fSizes.stagingBytes) return;

  // The pass is complete: the next one starts at the staging ring's beginning.
  if (fStagingOffset % fBytesPerFrame) {
    QUVO_LOG("unexpected offset %lu not mult of %lu\n", fStagingOffset, fBytesPerFrame);
  }
  const LONGLONG frames = fStagingOffset / fBytesPerFrame;
  fTotalFrames += frames;
  fFramesSinceMeasurement += frames;
  const LONGLONG passStart = fCalibrator->TimeOfMicroframe(8 * fNextOutputFrame);
  if (passStart >= fNextMeasurement && fFramesSinceMeasurement > 0) {
    fTicksPerMillionFrames = (passStart - fPreviousMeasurement) * 1000000 / fFramesSinceMeasurement;
    fPreviousMeasurement = passStart;
    fFramesSinceMeasurement = 0;
    fNextMeasurement = passStart + fCalibrator->Frequency();
  }
  PublishTiming({passStart, fTicksPerMillionFrames, fTotalFrames, fStagingOffset});
  fStagingOffset = 0;
}

void USBIOStream::PublishTiming(const USBOutputTiming& timing) {
  const LONG next = 1 - fTimingIndex.load();
  fTiming[next] = timing;
  fTimingIndex.store(next);
}

void USBIOStream::Submit(Request* request) {
  // A completion that comes while the stream stops sends nothing: sent after
  // the pipes were aborted, a request would stay on the bus until its frames
  // pass, up to eight requests ahead, and the stop would wait for it that long.
  if (!fRunning) return;
  // A request still on the bus is never sent again: its second completion
  // would find no routine, and the stream's stop would wait for it forever.
  if (request->pending.exchange(true)) {
    QUVO_LOG("SubmitRequest %p still pending\n", static_cast<void*>(request));
    return;
  }
  if (!fIOLock.Enter()) {
    request->pending = false;
    return;
  }
  NTSTATUS status = SubmitURB(fLowerDevice, request->irp, request->urb.Get(), IsocCompletionProc, request);
  if (!NT_SUCCESS(status)) QUVO_LOG("SubmitRequest %08x\n", status);
}

NTSTATUS USBIOStream::IsocCompletionProc(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* request = static_cast<Request*>(context);
  USBIOStream* stream = request->stream;
  const NTSTATUS status = irp->IoStatus.Status;
  if (!NT_SUCCESS(status)) QUVO_LOG("IsocCompletionProc %08x\n", status);
  if (request->isInput && request != stream->fPriming && stream->fRunning && !stream->fChaseFailed) {
    if (NT_SUCCESS(status)) {
      // The chain's next requests go out from here, at dispatch level: handed
      // to an ordinary thread, they waited on a busy computer 10 to 90 ms to be
      // sent, and at times past their microframes, which the bus then passed
      // with nothing in them (the input and the output of those microframes lost).
      stream->fLastInputCompletion = PerformanceCounterNow();
      Request* output = stream->fOutputs[stream->fNextOutputIndex];
      stream->PrepareOutput(request);
      stream->Submit(output);
      Request* next = stream->fInputs[stream->fNextInputIndex];
      stream->PrepareInput(next);
      stream->Submit(next);
    } else {
      // A chain one request short would run dry later and less plainly: it
      // ends here as a failed chase ends it, and the engine rebuilds it whole.
      stream->fChaseFailed = true;
    }
  }
  request->pending = false;
  stream->fIOLock.Leave();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

bool USBIOStream::StillPattern(const UCHAR* packet) const {
  return std::memcmp(packet, fPattern, std::min(kPatternCompareBytes, fSizes.packetBytes)) == 0;
}

ULONG USBIOStream::CompleteFrames(const UCHAR* packet, ULONG) const {
  ULONG frames = 0;
  for (; frames < fSizes.framesPerMicroframe; ++frames) {
    const ULONG at = frames * fBytesPerFrame;
    const ULONG compared = std::min(kPatternCompareBytes, fSizes.packetBytes - at);
    if (std::memcmp(packet + at, fPattern + at, compared) == 0) break;
  }
  return frames;
}

void USBIOStream::CopyToInputRing(const UCHAR* data, ULONG bytes, LONGLONG microframe) {
  ULONG write = fInputWrite.load();
  const ULONG first = std::min(bytes, fSizes.inputRingBytes - write);
  std::memcpy(fInputRing + write, data, first);
  if (first < bytes) {
    std::memcpy(fInputRing, data + first, bytes - first);
    fInputRingStart =
        fCalibrator->TimeOfMicroframe(microframe) + LONGLONG(first) * fCalibrator->Frequency() / fSizes.bytesPerSecond;
  }
  write += bytes;
  if (write >= fSizes.inputRingBytes) write -= fSizes.inputRingBytes;
  fInputWrite.store(write);
}

std::optional<LONGLONG> USBIOStream::WrittenAfterEmptyPackets() {
  // The bus writes a microframe's packet once the microframe is over, in
  // order: those of the frames before the bus's current one have landed. The
  // bus is asked at most once a microframe, however often the chase looks.
  const LONGLONG now = PerformanceCounterNow();
  if (now < fNextBusLook) return std::nullopt;
  fNextBusLook = now + fCalibrator->Frequency() / 8000;
  const LONGLONG landed = 8 * fCalibrator->CurrentFrame();
  fEmptyUpTo = std::max(fEmptyUpTo, fChaseMicroframe);
  for (LONGLONG microframe = fEmptyUpTo + 1; microframe < landed; ++microframe) {
    const UCHAR* packet = PacketOf(microframe);
    if (!packet) return std::nullopt;
    if (StillPattern(packet)) {
      fEmptyUpTo = microframe;
      continue;
    }
    // Every packet before a written one has landed by now, so those seen
    // empty are looked at again: the first that holds input is where it resumes.
    for (LONGLONG earlier = fChaseMicroframe; earlier < microframe; ++earlier) {
      if (!StillPattern(PacketOf(earlier))) return earlier;
    }
    return microframe;
  }
  return std::nullopt;
}

std::optional<int> USBIOStream::SlotHolding(LONGLONG microframe) const {
  for (int k = 0; k < kIsocRequestCount; ++k) {
    const int slot = (fChaseRequest + k) % kIsocRequestCount;
    const LONGLONG index = microframe - fInputs[slot]->firstMicroframe;
    if (index >= 0 && index < LONGLONG(kIsocPacketsPerRequest)) return slot;
  }
  return std::nullopt;
}

const UCHAR* USBIOStream::PacketOf(LONGLONG microframe) const {
  const std::optional<int> slot = SlotHolding(microframe);
  if (!slot) return nullptr;
  const Request* request = fInputs[*slot];
  return request->Data() + (microframe - request->firstMicroframe) * fSizes.packetBytes;
}

int USBIOStream::SlotOf(LONGLONG microframe) const { return SlotHolding(microframe).value_or(fChaseRequest); }

bool USBIOStream::Rejoin() {
  const LONGLONG now = 8 * fCalibrator->CurrentFrame();
  if (now < fFirstInputMicroframe) return false;
  const LONGLONG behind = (now - fFirstInputMicroframe) / LONGLONG(kIsocPacketsPerRequest);
  int slot = int(behind % kIsocRequestCount);
  LONGLONG first = fFirstInputMicroframe + behind * LONGLONG(kIsocPacketsPerRequest);
  if (fInputs[slot]->firstMicroframe == first) {
    // The bus fills that one now. The chain makes a new request in the slot of
    // the oldest it keeps at the next completion: the chase joins the one after
    // it, and brings in all the input the chain still holds from there on.
    int kept = 0;
    while (kept < kChaseRequests && KeepsRequest(slot, first, kept + 1)) ++kept;
    const int back = std::max(kept - 1, 0);
    slot = (slot + kIsocRequestCount - back) % kIsocRequestCount;
    first -= back * LONGLONG(kIsocPacketsPerRequest);
  } else {
    // The chain has not made the request the bus fills now: its requests went
    // out late, and the bus brings nothing in for microframes gone by. Each
    // late one ends at once, so the chain catches up by itself; the chase
    // joins the newest request made, where the input comes again first. None
    // newer than the chase's: the chain has ended.
    slot = NewestInputSlot();
    first = fInputs[slot]->firstMicroframe;
    if (first <= fChaseMicroframe) return false;
  }
  QUVO_LOG("chase rejoins at uframe %llu\n", static_cast<unsigned long long>(first));
  JoinAt(slot, first);
  ++fRejoins;
  return true;
}

bool USBIOStream::KeepsRequest(int slot, LONGLONG first, int back) const {
  const Request* request = fInputs[(slot + kIsocRequestCount - back) % kIsocRequestCount];
  return request->firstMicroframe == first - back * LONGLONG(kIsocPacketsPerRequest);
}

int USBIOStream::NewestInputSlot() const {
  int newest = 0;
  for (int slot = 1; slot < kIsocRequestCount; ++slot) {
    if (fInputs[slot]->firstMicroframe > fInputs[newest]->firstMicroframe) newest = slot;
  }
  return newest;
}

void USBIOStream::JoinAt(int slot, LONGLONG microframe) {
  fChaseRequest = slot;
  fChaseMicroframe = microframe;
  fEmptyUpTo = microframe;
  fInputWrite = 0;
  fLastProgress = fCalibrator->TimeOfMicroframe(microframe);
  fInputRingStart = fLastProgress;
}

LONGLONG USBIOStream::Chase(bool rejoinWhenBehind) {
  if (fChaseFailed || !fRunning) return 0;
  if (const std::optional<LONGLONG> progress = Walk()) return *progress;
  QUVO_LOG("chase exit 3 uframe %llu\n", static_cast<unsigned long long>(fChaseMicroframe));
  // Joined again behind the bus, the chase brings in at once the input the
  // chain keeps from there, before the chain makes those requests anew too.
  if (rejoinWhenBehind && Rejoin()) return Walk().value_or(fLastProgress);
  fChaseFailed = true;
  return 0;
}

std::optional<LONGLONG> USBIOStream::Walk() {
  const LONGLONG started = fChaseMicroframe;
  for (int visited = 0; visited < kIsocRequestCount; ++visited) {
    Request* request = fInputs[fChaseRequest];
    LONGLONG index = fChaseMicroframe - request->firstMicroframe;
    if (index >= LONGLONG(kIsocPacketsPerRequest)) {
      // The slot still holds an older request: the chain has not made the one
      // the chase comes to (the computer held its completions up), and makes
      // it once they run, for microframes the bus may have passed meanwhile.
      // Those come back empty at once, so the chain catches up with the bus
      // by itself, and the chase joins it where its input comes again. It
      // waits for it there however long the completions were held, as long as
      // the chain is not known to have ended: a chain that has made no request
      // for half a second has, and only a new stream brings input again.
      if (PerformanceCounterNow() - fLastInputCompletion.load() >
          fCalibrator->Frequency() * kChainEndedAfterMs / 1000) {
        break;
      }
      // Its microframe may lie long gone by: no anchor for the calibrator.
      if (fChaseMicroframe != started) fLastProgress = PerformanceCounterNow();
      return fLastProgress;
    }
    // A newer request in the slot: the chase's packets were reused, it fell behind.
    if (index < 0) break;
    UCHAR* data = request->Data();
    for (; index < LONGLONG(kIsocPacketsPerRequest); ++index) {
      UCHAR* packet = data + index * fSizes.packetBytes;
      if (StillPattern(packet)) {
        const std::optional<LONGLONG> resumed = WrittenAfterEmptyPackets();
        if (!resumed) {
          if (fChaseMicroframe != started) {
            fLastProgress = PerformanceCounterNow();
            fCalibrator->Refine(fLastProgress, fChaseMicroframe);
          }
          return fLastProgress;
        }
        // Landed meanwhile, the packet is taken as any other.
        if (*resumed != fChaseMicroframe) {
          // The bus wrote a later packet and never this one: the interface sent
          // nothing for the microframes between, or their request went out
          // after they had gone by. The input has a gap there, and the chase
          // joins the chain again where it resumes, the input ring starting
          // afresh, as when it fell behind the bus.
          QUVO_LOG("input packets of uframes %llu to %llu brought nothing, rejoining\n",
                   static_cast<unsigned long long>(fChaseMicroframe), static_cast<unsigned long long>(*resumed - 1));
          JoinAt(SlotOf(*resumed), *resumed);
          ++fRejoins;
          return fLastProgress;
        }
      }
      const ULONG frames = CompleteFrames(packet, fSizes.packetBytes);
      CopyToInputRing(packet, frames * fBytesPerFrame, fChaseMicroframe);
      std::memcpy(packet, fPattern, fSizes.packetBytes);
      ++fChaseMicroframe;
    }
    fChaseRequest = (fChaseRequest + 1) % kIsocRequestCount;
  }
  return std::nullopt;
}

LONGLONG USBIOStream::InputLandedBefore() const {
  LONGLONG microframe = fChaseMicroframe;
  for (const UCHAR* packet = PacketOf(microframe); packet && !StillPattern(packet); packet = PacketOf(microframe)) {
    ++microframe;
  }
  return microframe;
}

std::optional<LONGLONG> USBIOStream::OutputFramesTakenBy(LONGLONG time) const {
  // The bus has gone no further than its input shows: the clock alone would
  // take a bus held up with the computer for one that sent packets on time.
  const LONGLONG next = std::min(fCalibrator->MicroframeAt(time) + 1, InputLandedBefore());
  // The requests a slot held before are a chain's length in the past: only the one of `next` matches.
  for (const Request* request : fOutputs) {
    if (const std::optional<LONGLONG> frames = request->FramesSentBefore(next, fBytesPerFrame)) return frames;
  }
  return std::nullopt;
}

std::optional<LONGLONG> USBIOStream::Request::FramesSentBefore(LONGLONG microframe, ULONG bytesPerFrame) const {
  for (;;) {
    const ULONG rewrite = rewrites.load(std::memory_order_acquire);
    if (rewrite % 2) return std::nullopt;
    const LONGLONG first = firstMicroframe;
    const LONGLONG index = microframe - first;
    std::optional<LONGLONG> frames;
    if (first != 0 && index >= 0 && index < LONGLONG(kIsocPacketsPerRequest)) {
      frames = framesBefore + Transfer().IsoPacket[index].Offset / bytesPerFrame;
    }
    // Rewritten while it was read, the request is read again: its slot is
    // rewritten a chain's length of requests later at the soonest.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (rewrites.load(std::memory_order_relaxed) == rewrite) return frames;
  }
}

LONGLONG USBIOStream::GetOutputTiming(USBOutputTiming* timing) const {
  *timing = fTiming[fTimingIndex.load()];
  return fInputRingStart.load();
}
