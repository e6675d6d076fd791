#pragma once
// "TessaroSyncMidiIn": MIDI time code from the linear time code the engine's
// reader decodes. While a stream runs, the miniport is the engine's time-code
// sink; every second frame starts a cycle of eight quarter-frame messages,
// sent a quarter frame apart by a kernel timer to every running stream.

#include <atomic>

#include "WDM/AdapterMiniport.h"
#include "WDM/AudioEngineClient.h"
#include "WDM/LTCReader.h"
#include "WDM/MidiByteQueue.h"
#include "platform/kernel/Dispatcher.h"

class CQuvoMidiSyncStream;

struct QuarterFrameTime {
  ULONG hours, minutes, seconds, frames;
};
// The time of a frame number at the record's rate; false for an unknown rate.
bool FrameNumberToTime(ULONGLONG frameNumber, ULONG rateCode, ULONG rate100Code, QuarterFrameTime* time);
// The data byte of a quarter-frame message (after 0xF1); false when none is sent.
bool QuarterFrameByte(const TimecodeFrame& record, UCHAR* data);

class CQuvoMidiSync : public AdapterMiniport, public InputSink {
 public:
  static constexpr ULONG kPiecesPerCycle = 8;
  static constexpr ULONG kQueuedCycles = 4;
  static constexpr ULONG kMaxStreams = 32;

  CQuvoMidiSync();
  static NTSTATUS Create(CQuvoMidiSync** miniport);
  void Setup(KSAdapter* adapter);

  NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pin, BOOLEAN capture,
                     PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup) override;
  // One TimecodeFrame from the reader, on the engine's audio thread.
  void DataReceived(const void* data, ULONGLONG length) override;

  void StreamStarted(CQuvoMidiSyncStream* stream);
  void StreamStopped(CQuvoMidiSyncStream* stream);
  ULONG DroppedCycles() const { return fDroppedCycles; }

 protected:
  ~CQuvoMidiSync() override;
  bool DescribesCapture() const override { return true; }

 private:
  static void TimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
  void AttachToEngine(bool attach);
  void ArmTimer();
  void SendQuarterFrame(const TimecodeFrame& record);
  void EmptyQueueLocked();
  void PushLocked(const TimecodeFrame& record);

  CQuvoMidiSyncStream* fStreams[kMaxStreams] = {};
  ULONG fStreamCount = 0;
  KDPC fDpc{};
  KTIMER fTimer{};
  KSPIN_LOCK fLock = 0;
  // The frame queue: a ring of four cycles, so the audio thread never allocates.
  TimecodeFrame fQueue[kPiecesPerCycle * kQueuedCycles] = {};
  ULONG fQueueHead = 0;
  ULONG fQueueCount = 0;
  ULONGLONG fLastCycleStart = ~0ull;
  bool fTimerArmed = false;
  std::atomic<ULONG> fDroppedCycles{0};
};

class CQuvoMidiSyncStream : public IMiniportMidiStream, public CUnknown {
 public:
  explicit CQuvoMidiSyncStream(PUNKNOWN outerUnknown) : CUnknown(outerUnknown) {}
  QUVO_IMPLEMENT_UNKNOWN

  NTSTATUS Init(CQuvoMidiSync* miniport, PSERVICEGROUP* serviceGroup);
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS Read(PVOID buffer, ULONG length, PULONG bytesRead) override;
  NTSTATUS Write(PVOID, ULONG, PULONG) override { return STATUS_INVALID_DEVICE_REQUEST; }
  void Deliver(UCHAR data);

 protected:
  ~CQuvoMidiSyncStream() override;

 private:
  CQuvoMidiSync* fMiniport = nullptr;
  PSERVICEGROUP fServiceGroup = nullptr;
  MidiByteQueue* fQueue = nullptr;
  std::atomic<KSSTATE> fState{KSSTATE_STOP};
};
