#pragma once
// The WaveRT port's side of streaming, standing in for the system's audio
// engine: it lists the registered WaveRT endpoints, opens a streaming pin of
// one within the pin's instance limit, negotiates the format with the
// miniport, makes the stream and its cyclic buffer, steps the stream through
// the kernel-streaming states in order, routes property requests to the node
// automation tables, and every 10 ms reads the stream's position into the
// pin's control block and signals its client. A render client that runs dry
// gets silence written ahead of the device; a pin whose subdevice goes is
// closed under its client.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portcls/EndpointWire.h"
#include "platform/portcls/WaveRT.h"

namespace platform::portcls {

struct EndpointDescription {
  std::u16string name;
  ULONG interfaceNumber = 0;
  bool capture = false;
  ULONG maxChannels = 0;
  ULONG minRate = 0;
  ULONG maxRate = 0;
  ULONG minBits = 0;
  ULONG maxBits = 0;
};

// Every registered WaveRT endpoint, by interface and registration order.
std::vector<EndpointDescription> WaveRTEndpoints();

struct PinRequest {
  std::u16string name;
  ULONG interfaceNumber = 0;  // 0: the first interface that has the name
  ULONG rate = 0;             // 0: the rate the miniport proposes
  ULONG channels = 0;         // 0: the channels it proposes
  ULONG requestedBytes = 0;
};

class WaveRTPin {
 public:
  // Called on the pin's poll thread when the position moved, and when the pin closes.
  using Signal = std::function<void()>;

  static NTSTATUS Open(const PinRequest& request, Signal signal, std::unique_ptr<WaveRTPin>* pin);
  ~WaveRTPin();
  WaveRTPin(const WaveRTPin&) = delete;
  WaveRTPin& operator=(const WaveRTPin&) = delete;

  // Steps through every state between the current one and `state`.
  NTSTATUS SetState(KSSTATE state);
  // A property of a node of the pin's filter; valueBytes in: the buffer's size, out: the value's.
  NTSTATUS Property(ULONG node, ULONG id, ULONG verb, void* value, ULONG* valueBytes);

  const WAVEFORMATEX& Format() const { return format_.WaveFormatExt.Format; }
  bool IsCapture() const { return capture_; }
  ULONG BufferBytes() const { return bufferBytes_; }
  int BufferDescriptor() const;
  // The cyclic buffer as the port maps it.
  std::uint8_t* Buffer() const { return buffer_; }
  int ControlDescriptor() const { return control_.Descriptor(); }
  endpoint::ControlBlock& Control() { return *static_cast<endpoint::ControlBlock*>(control_.Address()); }
  // The subdevice went: the stream stops and goes, the client is told.
  void CloseForRemoval();
  bool IsClosed();

 private:
  WaveRTPin(PUNKNOWN port, std::u16string name, ULONG pinId, bool capture, Signal signal);
  NTSTATUS Create(IMiniportWaveRT* miniport, const PinRequest& request);
  NTSTATUS Negotiate(IMiniportWaveRT* miniport, const PinRequest& request, const PCPIN_DESCRIPTOR& pin);
  NTSTATUS StepTo(KSSTATE state);
  void ReleaseStream();
  void Poll();
  void Track();
  void WriteSilenceAhead(std::uint64_t device, std::uint64_t client);

  PUNKNOWN port_;
  std::u16string name_;  // of the endpoint
  ULONG pinId_;
  bool capture_;
  Signal signal_;
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE format_{};
  std::mutex lock_;
  PMINIPORTWAVERTSTREAM stream_ = nullptr;
  IMiniportWaveRTStreamLostPeriods* lostPeriods_ = nullptr;  // when the stream counts them
  KSSTATE state_ = KSSTATE_STOP;
  PMDL mdl_ = nullptr;
  ULONG bufferBytes_ = 0;
  std::uint8_t* buffer_ = nullptr;
  platform::kernel::SharedPages control_{endpoint::kControlBlockBytes};
  ULONGLONG lastOffset_ = 0;
  bool dry_ = false;
  bool overrun_ = false;
  std::condition_variable stopPolling_;
  bool stopping_ = false;
  std::thread poller_;
};

// Closes every pin open on the port (its subdevice is being unregistered).
void ClosePinsOfPort(PUNKNOWN port);

// Told on a recording pin's poll thread each time its client falls a whole
// buffer behind (an overrun begins: audio is overwritten unread), with the
// pin's count so far, for a host that reports them; an empty one tells nobody.
using OverrunAnnouncer = std::function<void(const std::u16string& endpoint, std::uint32_t overruns)>;
void SetOverrunAnnouncer(OverrunAnnouncer announcer);

}  // namespace platform::portcls
