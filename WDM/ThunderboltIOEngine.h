#pragma once
// Base of the two pacing kinds of the PCI Express audio engine: the period
// buffers, the rings' geometry and positions, one period step, and finding
// where the device writes in the input ring.

#include <cstdint>
#include <optional>

#include "WDM/AudioEngine.h"
#include "WDM/InputRingStamps.h"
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
  // How close to the device's writing of its first frame anew a period's
  // input is no longer taken: reading it takes the clients' output callbacks' time.
  static constexpr ULONG kOverwriteMarginMs = 1;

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
  // Sets both positions from the frame the device writes, in the pass whose
  // frame 0 is stamped `zeroStamp`.
  void PlaceAround(ULONG writeFrame, std::uint32_t zeroStamp);
  // Writes the interleaved period in `source` to the output ring and moves the output position on.
  void WriteOutputPeriod(const std::int32_t* source);
  // Moves the input position on by a period; true when it went past the ring's end.
  bool AdvanceInput();
  // Whether the device has written the input of the period the next step
  // reads: its last frame (and with it every frame before).
  bool DeviceWroteNextPeriod() const;
  // Whether the device has begun the frame after that period: it writes a
  // frame's stamp before its samples, so only then is the period's last frame
  // whole too.
  bool DeviceWrotePastNextPeriod() const;
  // Whether the device has written the frame `ahead` frames past the input
  // position, or written it again since.
  bool DeviceReached(LONGLONG ahead) const;
  // Whether the input of the period the next step reads is still whole in the
  // ring and will stay so while the step reads it: the device has not come
  // within kOverwriteMarginMs of writing its first frame again. A period
  // whose input is whole is handed over however late; only one whose input
  // the device writes over is passed over.
  bool NextInputWhole() const;
  // How many of the next period's output frames, from its first, the device
  // has taken already: it takes output frame n as it writes input frame n.
  // What it took there was not the period's, and what the period would write
  // there it would play a pass later, out of its turn.
  ULONG OutputFramesTaken() const;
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
  // The counter time the device's clock reached `stamp`, by DeviceClock(),
  // else by fJoinPoint; 0 when neither is known.
  LONGLONG CounterTimeOfStamp(std::uint32_t stamp) const;
  LONGLONG FramesToTicks(ULONG frames) const;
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
  ULONG fPassedOver = 0;    // periods passed over since the last one the clients ran
  InputRingStamps fStamps;  // the stamps the frames from the input position on are to carry
  // Where the device wrote when a timer-paced engine joined its pass, and
  // when: the device's clock until an interrupt of the run ties it to the counter.
  std::optional<DeviceClockPoint> fJoinPoint;
  std::int32_t* fConversion = nullptr;
  std::int32_t* fClientInput = nullptr;
  std::int32_t* fMix = nullptr;
};
