#pragma once
// Base of the two pacing kinds of the PCI Express audio engine: the period
// buffers, the rings' geometry and positions, one period step, and finding
// where the device writes in the input ring.

#include <cstdint>
#include <optional>

#include "WDM/AudioEngine.h"
#include "WDM/ThunderboltAudioDMA.h"
#include "WDM/public/ClientRecords.h"
#include "platform/kernel/Clock.h"

class ThunderboltAudioEngine;

class ThunderboltIOEngine : public InterruptClient, public PeriodExchange, public PoolObject {
 public:
  ThunderboltIOEngine(ThunderboltAudioEngine& engine, ThunderboltAudioDMA& dma,
                      const AudioEngineProperties& properties);
  virtual ~ThunderboltIOEngine();
  ThunderboltIOEngine(const ThunderboltIOEngine&) = delete;
  ThunderboltIOEngine& operator=(const ThunderboltIOEngine&) = delete;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  void OnInterrupt(LONGLONG) override {}

  // Ring frames for a rate: 16384 above 96000 Hz, else 8192.
  static ULONG RingFramesFor(LONG rate) { return rate > 96000 ? 16384 : 8192; }
  // The words before the channels in each input frame: the device's time stamp and one unused.
  static constexpr ULONG kTimeStampWords = 2;
  ULONG RingFrames() const { return fRingFrames; }
  ULONG InputPosition() const { return fInputPosition; }
  ULONG OutputPosition() const { return fOutputPosition; }
  bool IsSynchronising() const { return fSynchronising; }

 protected:
  // Takes the rings from the provider and sizes everything; false (logged)
  // when the rings are missing or the channel layout would not fit them.
  bool Prepare();
  // The rings' shape the device is to use.
  ThunderboltDMAFormat DMAFormat() const;
  void FreeBuffers();
  // One period of every client, who first hear of the periods passed over
  // since the last; true when the input read went past the ring end.
  bool PeriodStep(LONGLONG now);
  ExchangedPeriod Exchange(std::int32_t* mix) override;
  ULONG ZeroTimeStamp() const;
  // The device's time stamp in input frame `frame` of the ring (taken modulo its length).
  std::uint32_t StampOf(ULONG frame) const;
  // The first frame whose time stamp breaks the run from frame 0: where the device writes.
  bool FindWriteFrame(ULONG* frame) const;
  // Sets both positions from the frame the device writes.
  void PlaceAround(ULONG writeFrame);
  // Writes the interleaved period in `source` to the output ring and moves the output position on.
  void WriteOutputPeriod(const std::int32_t* source);
  // Moves the input position on by a period; true when it went past the ring's end.
  bool AdvanceInput();
  // Whether the device has written the input of the period the next step
  // reads, or of the one `ahead` periods after it.
  bool DeviceWroteNextPeriod(ULONG ahead = 0) const;
  // A device time stamp and the counter time the device's clock reached it:
  // the newest of the interrupt history, as the pair of it that saw its
  // interrupt soonest (each pair's counter time is when the service routine
  // ran, late by however long the interrupt took to be delivered). None
  // before the run's first interrupt.
  struct DeviceClockPoint {
    ULONG deviceTime;
    LONGLONG counterTime;
  };
  std::optional<DeviceClockPoint> DeviceClock() const;
  LONGLONG FramesToTicks(ULONG frames) const;
  // Whether the period the next step reads, which the device has written, is
  // to be passed over at `now`: later than the engine catches up
  // (PeriodCatchUp.h), the device having written its last frame and the
  // input's safety after it longer ago than that, and followed by a period
  // the device has written too. Run now, it and the periods after it would
  // reach the clients in a burst no client keeps up with, and its output
  // long after the device had played that part of the ring. The newest
  // period the device wrote is never passed over: a device that wrote its
  // periods late hands the clients each as it comes.
  bool PeriodOverdue(LONGLONG now) const;
  // Moves both positions on by a period without the clients: the period's
  // output silenced, its input passed over. True when the input went past the ring's end.
  bool PassOverPeriod();

  ThunderboltAudioEngine& fEngine;
  ThunderboltAudioDMA& fDMA;
  const AudioEngineProperties fProperties;
  std::uint32_t* fInputRing = nullptr;
  std::uint32_t* fOutputRing = nullptr;
  const ThunderboltTimeStamps* fHistory = nullptr;
  ULONG fAlignedOutChannels = 0;
  ULONG fAlignedInChannels = 0;
  ULONG fRingFrames = 0;
  ULONG fInputStride = 0;
  ULONG fFrames = 0;
  ULONG fLastZeroTimeStamp = 0;
  ULONG fInputPosition = 0;
  ULONG fOutputPosition = 0;
  bool fSynchronising = true;
  bool fInputWrapped = false;
  ULONG fPassedOver = 0;  // periods passed over since the last one the clients ran
  std::int32_t* fConversion = nullptr;
  std::int32_t* fClientInput = nullptr;
  std::int32_t* fMix = nullptr;
};
