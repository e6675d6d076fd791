#pragma once
// The interface in its USB update mode, its second personality on the bus:
// one vendor interface with a bulk OUT and a bulk IN endpoint of 512-byte
// packets, the model as string 2 and the identifier, upper case, as string 3.
// The host writes commands; one ends at a short packet, a zero-length packet
// or 4096 bytes, and each gets a 4-byte answer (command, error, status,
// percent). Prepare announces the image's size and byte sum, chunks carry it
// at increasing offsets and end with an empty chunk at the size; the image is
// then verified (its header, model and signature with the interface's own key),
// installed and validated, one phase after the other, which status requests
// follow. After status 4 has been answered the interface restarts with the
// image's version; until then a new prepare starts the upload over.
//
// Faults (the kernel host's control sets them): pulls at a chunk or in a
// phase, refused or corrupted chunks, a refused signature, late answers and
// answers of 3 or 8 bytes, a verification that never ends, unreadable strings,
// no OUT endpoint, and a sink mode that takes everything and answers nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UsbDevice.h"

namespace hardware::usb {

struct UpdateModeFaults {
  int pullAtChunk = -1;     // the chunk (counted from 0) at whose arrival the interface leaves
  int pullInPhase = 0;      // 1 verifying, 2 installing, 3 validating
  int refuseChunk = -1;     // answered with error 1
  int corruptChunk = -1;    // one byte changes on its way in
  bool refuseSignature = false;
  int lateAnswers = 0;      // the next answers come 2.5 s late
  int shortAnswers = 0;     // the next answers have 3 bytes
  int longAnswers = 0;      // the next answers have 8 bytes
  bool stuckVerifying = false;
  bool unreadableStrings = false;
  bool noOutPipe = false;
  bool sink = false;
  std::chrono::milliseconds phase{0};  // how long each of the three phases takes
};

// Applies a fault line ("pull-chunk 3", "phase-ms 800", ...) to `faults`;
// false with the reason in `error`.
bool ApplyUpdateFault(UpdateModeFaults& faults, const std::string& line, std::string* error);
// Whether `kind` ("pull-chunk", "sink", ...) names a fault of the update mode.
bool IsUpdateFaultKind(const std::string& kind);

struct UpdateModeIdentity {
  std::string uid;
  std::string model;
  std::uint16_t productId = 0;
  std::string publicKeyPem;  // what signatures are checked with
};

class UpdateModeInterface final : public platform::usb::UsbDevice {
 public:
  using Installed = std::function<void(const std::string& version)>;
  using Pull = std::function<void()>;

  // `installed` and `pull` are called from the bus's threads and must hand
  // their work elsewhere: the interface is inside a transfer then.
  UpdateModeInterface(UpdateModeIdentity identity, UpdateModeFaults faults, Installed installed, Pull pull);
  ~UpdateModeInterface() override;  // waits for late answers on their way
  UpdateModeInterface(const UpdateModeInterface&) = delete;
  UpdateModeInterface& operator=(const UpdateModeInterface&) = delete;

  void Inject(const UpdateModeFaults& faults);
  // Nothing more reaches the host.
  void Remove();

  // platform::usb::UsbDevice
  void Attach(std::shared_ptr<platform::usb::UsbFunction> function) override;
  std::vector<std::uint8_t> Descriptor(UCHAR type, UCHAR index) override;
  bool SetAlternate(UCHAR, UCHAR) override { return true; }
  USBD_STATUS VendorRequest(UCHAR, USHORT, USHORT) override;
  USBD_STATUS TransferOut(UCHAR endpoint, const std::uint8_t* data, ULONG length) override;
  USBD_STATUS IsochronousIn(UCHAR, std::uint64_t, std::uint8_t*, ULONG, ULONG*) override;
  void IsochronousOut(UCHAR, std::uint64_t, const std::uint8_t*, ULONG) override {}

  static constexpr std::uint8_t kBulkIn = 0x81;
  static constexpr std::uint8_t kBulkOut = 0x01;
  static constexpr std::uint16_t kPacketBytes = 512;
  static constexpr std::size_t kCommandBytes = 4096;

 private:
  struct Answer {
    std::uint8_t command, error, status, percent;
  };
  Answer Execute(const std::vector<std::uint8_t>& command);
  Answer Prepare(const std::vector<std::uint8_t>& command);
  Answer Chunk(const std::vector<std::uint8_t>& command);
  Answer Status();
  bool CheckImage();
  void Send(const Answer& answer);
  void PullLater();

  const UpdateModeIdentity identity_;
  const Installed installed_;
  const Pull pull_;
  std::mutex lock_;
  UpdateModeFaults faults_;
  std::shared_ptr<platform::usb::UsbFunction> function_;
  bool removed_ = false;
  std::vector<std::uint8_t> command_;  // the command being collected
  // The upload: what prepare announced, what came so far, and the phases after it.
  bool prepared_ = false;
  std::uint32_t size_ = 0;
  std::uint32_t sum_ = 0;
  std::string image_;
  int chunks_ = 0;
  bool uploaded_ = false;
  bool imageGood_ = false;
  std::string version_;
  std::chrono::steady_clock::time_point uploadedAt_{};
  bool installedSent_ = false;
  bool restartDue_ = false;
  bool pulled_ = false;
  std::vector<std::thread> lateAnswers_;
};

}  // namespace hardware::usb
