#pragma once
// A program's client on one interface, of a four-character type ('IOIO',
// 'KERN', 'HTTP', 'TEMP'). It answers the numbered client requests, exchanges
// one period of audio with the program's shared audio buffer on every engine
// period, and copies the interface's HTTP answers into the program's ring.
// Only 'KERN' clients change engine properties, channel names and time-code
// settings.

#include <atomic>
#include <cstdint>
#include <optional>

#include "WDM/AudioEngine.h"
#include "WDM/DeviceProvider.h"
#include "WDM/HTTPRoute.h"
#include "WDM/KernelService.h"
#include "WDM/LastPlayedOutput.h"
#include "WDM/public/ClientRecords.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/UserMemory.h"

class KSAdapter;

class QUVOAVBUserClient : public UserClient, public AudioEngineClient {
 public:
  QUVOAVBUserClient(ULONG clientType, KSAdapter* adapter, KernelService* service, PFILE_OBJECT file,
                    DeviceProvider* provider, AudioEngine* engine);

  void Close() override;
  // Input and output are the caller's addresses; the record sizes are exact.
  NTSTATUS HandleStructIStructO(ULONG requestCode, PVOID input, ULONG inputSize, PVOID output,
                                ULONG outputSize) override;
  // An HTTP answer routed to this client by its stamp, copied into the next
  // slot of its ring with the client's type as route tag; callable at
  // dispatch level. When the reader tells its place and has not read far
  // enough, the answer waits (kNoRoom) or, once it may wait no longer, is
  // dropped, as is every later one until the reader has read all it was given.
  HTTPRouteResult PostHTTPResponse(const void* data, ULONG length, HTTPRoomWait wait);

  void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG inputBegan) override;
  void AudioOutputCallback(ULONGLONG timeStamp, std::int32_t* output) override;
  void AudioEnginePropertiesChanged() override;
  bool AudioEngineJoining(const AudioEngineProperties& properties) override;
  void AudioPeriodsSkipped(ULONGLONG timeStamp, ULONG periods) override;
  void AudioInputLost(ULONGLONG timeStamp) override;
  void AudioOutputLate(ULONGLONG timeStamp) override;

  ULONG ClientType() const { return fClientType; }
  // What names this client in the route tags of its HTTP proxy packets.
  ULONG HTTPRouteStamp() const { return ConnectionHandle(); }
  // HTTP answers routed to this client, whether or not a ring took them.
  ULONG HTTPResponsesReceived() const { return fHTTPResponsesReceived; }

 protected:
  void FreeRefCountedObject() override;

 private:
  NTSTATUS Dispatch(ULONG requestCode, std::uint8_t* record, std::uint64_t inputAddress, std::uint32_t* value,
                    bool* valueWritten);
  NTSTATUS SetAudioEngineProperty(const SetAudioEnginePropertyArgs& args);
  NTSTATUS GetAudioEngineProperty(ULONG selector, std::uint32_t* value, bool* valueWritten);
  // PostHTTPResponse's copy into the ring, under fHTTPLock.
  HTTPRouteResult CopyHTTPResponse(const void* data, ULONG length, HTTPRoomWait wait);
  NTSTATUS SendDeviceCommand(SendDeviceCommandArgs& args);
  NTSTATUS SetRunChannels(const RunChannelsArgs& args);
  NTSTATUS CreateAudioBuffer(const CreateAudioBufferArgs& args);
  NTSTATUS FreeAudioBuffer();
  NTSTATUS RunAudio();
  void StopRunning();
  NTSTATUS EnableHTTPResponses(const EnableHTTPResponsesArgs& args);
  NTSTATUS DisableHTTPResponses();
  bool IsAudioReady() const;
  // Stores the period counts into the program's event-time word, when it gave an aligned one.
  void StorePeriodWord();
  // Marks the half the period runs in as being exchanged, before the engine
  // takes its output or writes its input (once a period).
  void BeginExchange();
  bool IsKernelClient() const { return fClientType == kClientTypeKernel; }
  // Whether the program marked the output of the last period handed over in
  // `half` written (none where the run's program marks nothing, or the half
  // holds the driver's silence).
  std::optional<bool> OutputWritten(ULONG half) const;

  // The run: stopped, fed by the engine, or dropped by the engine for new
  // properties (its channel counts go at the program's next run, which sets
  // them anew). Only the engine's drop is told from outside the client's
  // requests, and it only moves a running client to dropped.
  enum RunState : ULONG { kStopped = 0, kRunning = 1, kDroppedByEngine = 2 };

  ULONG fClientType;
  KSAdapter* fAdapter;
  DeviceProvider* fProvider;
  AudioEngine* fEngine;
  std::atomic<ULONG> fRunState{kStopped};
  // One request of the program's on the run or its buffer at a time: each
  // changes what the engine's period path reads, and does so only while the
  // engine does not feed the client.
  KMUTEX fRunMutex;
  KSPIN_LOCK fHTTPLock;

  PKEVENT fAudioEvent = nullptr;
  std::uint8_t* fBuffer = nullptr;
  ULONG* fBufferSwitch = nullptr;
  void* fEventTime = nullptr;
  // The period-time word after the event-time word, when the program asked
  // for it (fPeriodTimesAsked, at its buffer's creation) and gave an aligned one.
  std::uint64_t* fPeriodTime = nullptr;
  bool fPeriodTimesAsked = false;
  PMDL fBufferMdl = nullptr;
  PMDL fBufferSwitchMdl = nullptr;
  PMDL fEventTimeMdl = nullptr;
  ULONG fRunNumInCh = 0;
  ULONG fRunNumOutCh = 0;
  ULONG fBufferIndex = 1;
  // The program's periods over the client's whole life (its event-time word).
  SharedAudioBuffer::PeriodCounts fPeriods;
  bool fOutputLate = false;  // the output of the period running now reached the interface late
  ULONG fFramesPerCallback = 16;
  // The period length of the input history kept for the run, 0 when none is.
  ULONG fHistoryFrames = 0;
  // Whether the program said it marks its output (kPropertyOutputMarks).
  bool fOutputMarksAsked = false;
  // Whether the run reads the program's output-written words, and the number
  // of the period last handed over in each half (none once the driver
  // silenced the half's output for a period it did not hand over).
  bool fOutputMarked = false;
  std::optional<std::uint32_t> fHandedOverIn[2];
  LastPlayedOutput fLastOutput;
  bool fRepeated = false;  // the last period played the one before it again

  PKEVENT fHTTPEvent = nullptr;
  std::uint8_t* fRing = nullptr;
  ULONG* fWriteIndex = nullptr;
  ULONG* fReadIndex = nullptr;  // the reader's place, when it tells it
  ULONG fRingSize = 0;
  PMDL fRingMdl = nullptr;
  PMDL fWriteIndexMdl = nullptr;
  ULONG fSlotCount = 0;
  ULONG fCurrentSlot = 0;
  bool fReaderGivenUp = false;  // an answer could wait no longer for this reader
  ULONG fHTTPResponsesReceived = 0;
};
