/*
 * Simulates a USB device in firmware update mode. TransferOut gathers bulk data into a command,
 * Execute runs it, and Send puts a short answer on the bulk-in pipe. A host prepares with the
 * image's size and byte sum, sends chunks in order closed by an empty one, then polls the status
 * through timed phases until the installed callback fires. lock_ guards the state: Execute and its
 * helpers run with it held, while Send takes it itself. The injected faults alter single steps of
 * this path.
 */
#include "hardware/usb/UpdateModeInterface.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "hardware/update/FirmwareImageFormat.h"
#include "hardware/usb/UsbDescriptors.h"
#include "platform/usb/UsbFunction.h"

namespace hardware::usb {
namespace {

constexpr std::uint8_t kPrepare = 16;
constexpr std::uint8_t kChunk = 14;
constexpr std::uint8_t kStatus = 15;
constexpr std::size_t kChunkHead = 8;
constexpr std::size_t kMaxChunkData = 4088;
constexpr std::uint32_t kMaxImageBytes = 64u << 20;
constexpr std::uint8_t kAccepted = 0;
constexpr std::uint8_t kRefused = 1;
constexpr std::uint8_t kMalformed = 2;
constexpr auto kLateBy = std::chrono::milliseconds(2500);

// Little-endian; the caller checks that at + 3 is in range. The top byte is cast first so that its
// shift cannot reach an int's sign bit.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool SameModel(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Maps each fault name to the member it sets, so one assignment in ApplyUpdateFault serves them
// all, and IsUpdateFaultKind knows the same names.
const std::map<std::string, int UpdateModeFaults::*>& CountedFaults() {
  static const std::map<std::string, int UpdateModeFaults::*> kCounted = {
      {"pull-chunk", &UpdateModeFaults::pullAtChunk}, {"pull-phase", &UpdateModeFaults::pullInPhase},
      {"refuse-chunk", &UpdateModeFaults::refuseChunk}, {"corrupt-chunk", &UpdateModeFaults::corruptChunk},
      {"late-answer", &UpdateModeFaults::lateAnswers},  {"short-answer", &UpdateModeFaults::shortAnswers},
      {"long-answer", &UpdateModeFaults::longAnswers}};
  return kCounted;
}

const std::map<std::string, bool UpdateModeFaults::*>& SwitchedFaults() {
  static const std::map<std::string, bool UpdateModeFaults::*> kSwitches = {
      {"refuse-signature", &UpdateModeFaults::refuseSignature}, {"stuck-verifying", &UpdateModeFaults::stuckVerifying},
      {"unreadable-strings", &UpdateModeFaults::unreadableStrings}, {"no-out-pipe", &UpdateModeFaults::noOutPipe},
      {"sink", &UpdateModeFaults::sink}};
  return kSwitches;
}

constexpr char kPhaseFault[] = "phase-ms";

}  // namespace

bool IsUpdateFaultKind(const std::string& kind) {
  return CountedFaults().count(kind) || SwitchedFaults().count(kind) || kind == kPhaseFault;
}

// Takes one line such as "pull-chunk 3", "sink" or "phase-ms 500" and changes the one fault it
// names, leaving the others as they were. On false nothing is changed and error, which must not be
// null, holds the reason.
bool ApplyUpdateFault(UpdateModeFaults& faults, const std::string& line, std::string* error) {
  std::istringstream words(line);
  std::string kind;
  words >> kind;
  const auto& kCounted = CountedFaults();
  const auto& kSwitches = SwitchedFaults();
  if (auto counted = kCounted.find(kind); counted != kCounted.end()) {
    int value = 1;
    // A failed read can leave 0 in value, so the default is set again: "late-answer" and
    // "late-answer x" both mean 1.
    if (!(words >> value)) value = 1;
    if (value < 0 || value > 1'000'000) {
      *error = "value out of range";
      return false;
    }
    faults.*(counted->second) = value;
    return true;
  }
  if (auto flag = kSwitches.find(kind); flag != kSwitches.end()) {
    faults.*(flag->second) = true;
    return true;
  }
  if (kind == kPhaseFault) {
    // A line without a number leaves -1 here, which the range check refuses.
    long long milliseconds = -1;
    words >> milliseconds;
    if (milliseconds < 0 || milliseconds > 600'000) {
      *error = "phase-ms takes 0 to 600000";
      return false;
    }
    faults.phase = std::chrono::milliseconds(milliseconds);
    return true;
  }
  *error = "unknown update fault '" + kind + "'";
  return false;
}

UpdateModeInterface::UpdateModeInterface(UpdateModeIdentity identity, UpdateModeFaults faults, Installed installed,
                                         Pull pull)
    : identity_(std::move(identity)), installed_(std::move(installed)), pull_(std::move(pull)), faults_(faults) {}

UpdateModeInterface::~UpdateModeInterface() {
  // Marks the device removed first, so late threads that wake up send nothing. They use this
  // object and must be joined, which can take up to their 2.5-second delay; lock_ is not held
  // meanwhile because they need it.
  Remove();
  for (std::thread& late : lateAnswers_) late.join();
}

// Replaces the whole set, including what is left of the short, long and late answer counts.
void UpdateModeInterface::Inject(const UpdateModeFaults& faults) {
  std::lock_guard guard(lock_);
  faults_ = faults;
}

// Later transfers report the device gone and pending answers are dropped. The pull callback is not
// called from here.
void UpdateModeInterface::Remove() {
  std::lock_guard guard(lock_);
  removed_ = true;
}

void UpdateModeInterface::Attach(std::shared_ptr<platform::usb::UsbFunction> function) {
  std::lock_guard guard(lock_);
  function_ = std::move(function);
}

std::vector<std::uint8_t> UpdateModeInterface::Descriptor(UCHAR type, UCHAR index) {
  std::lock_guard guard(lock_);
  switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE: {
      UsbModel model;
      model.productId = identity_.productId;
      return DeviceDescriptor(model);
    }
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: {
      const std::uint8_t endpoints = faults_.noOutPipe ? 1 : 2;
      Bytes bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,                        // configuration
                     9, 4, 0, 0, endpoints, 0xFF, 0, 0, 0,                 // the vendor interface
                     7, 5, kBulkIn, 2, kPacketBytes & 0xFF, kPacketBytes >> 8, 0};
      if (!faults_.noOutPipe) bytes.insert(bytes.end(), {7, 5, kBulkOut, 2, kPacketBytes & 0xFF, kPacketBytes >> 8, 0});
      // Byte 2 is the low byte of the total length: 9 + 9 + 7 + 7 = 32, or 25 without the out
      // pipe. Both fit in one byte, so byte 3 stays zero.
      bytes[2] = static_cast<std::uint8_t>(bytes.size());
      return bytes;
    }
    case USB_STRING_DESCRIPTOR_TYPE:
      if (index == 0) return LanguageDescriptor();
      // The language list above still answers, so the fault strikes the model and serial strings
      // alone.
      if (faults_.unreadableStrings) return {};
      if (index == kProductString) return StringDescriptor(identity_.model);
      if (index == kSerialString) return StringDescriptor(Upper(identity_.uid));
      return {};
    default:
      return {};
  }
}

USBD_STATUS UpdateModeInterface::VendorRequest(UCHAR, USHORT, USHORT) { return USBD_STATUS_STALL_PID; }

USBD_STATUS UpdateModeInterface::IsochronousIn(UCHAR, std::uint64_t, std::uint8_t*, ULONG, ULONG*) {
  return USBD_STATUS_STALL_PID;
}

USBD_STATUS UpdateModeInterface::TransferOut(UCHAR endpoint, const std::uint8_t* data, ULONG length) {
  Answer answer;
  bool restart = false;
  std::string version;
  {
    std::lock_guard guard(lock_);
    if (removed_) return USBD_STATUS_DEVICE_GONE;
    if (endpoint != kBulkOut) return USBD_STATUS_STALL_PID;
    // Data is swallowed with success, so the host waits for an answer that does not come.
    if (faults_.sink) return USBD_STATUS_SUCCESS;
    command_.insert(command_.end(), data, data + length);
    // A transfer of whole packets below the command size goes on in the next one.
    const bool ended = length == 0 || length % kPacketBytes != 0 || command_.size() >= kCommandBytes;
    if (!ended) return USBD_STATUS_SUCCESS;
    std::vector<std::uint8_t> command;
    // Empties the buffer before the command runs, so the next transfer starts a new command
    // whatever the outcome.
    command.swap(command_);
    answer = Execute(command);
    // The command pulled the device, so its blank answer must not go out.
    if (pulled_) return USBD_STATUS_SUCCESS;
    // Taking the flag back lets the callback run once. The version is copied because it is used
    // after the lock is released.
    restart = std::exchange(restartDue_, false);
    version = version_;
  }
  Send(answer);
  // Only once the host has its answer does the interface go to restart.
  if (restart && installed_) installed_(version);
  return USBD_STATUS_SUCCESS;
}

UpdateModeInterface::Answer UpdateModeInterface::Execute(const std::vector<std::uint8_t>& command) {
  // Too short for the 4-byte minimum or too long; the answer still echoes the first byte if there
  // is one.
  if (command.size() < 4 || command.size() > kCommandBytes) {
    return {command.empty() ? std::uint8_t{0} : command[0], kMalformed, 0, 0};
  }
  switch (command[0]) {
    case kPrepare:
      return Prepare(command);
    case kChunk:
      return Chunk(command);
    case kStatus:
      return Status();
    default:
      return {command[0], kMalformed, 0, 0};
  }
}

UpdateModeInterface::Answer UpdateModeInterface::Prepare(const std::vector<std::uint8_t>& command) {
  // A host that lost the link (its program restarted) starts over with a new
  // prepare, whatever came before; only an interface already going to restart
  // takes no new image.
  if (command.size() != 12 || Word(command, 4) > kMaxImageBytes || installedSent_) {
    return {kPrepare, kMalformed, 0, 0};
  }
  prepared_ = true;
  size_ = Word(command, 4);
  sum_ = Word(command, 8);
  image_.clear();
  image_.reserve(size_);
  chunks_ = 0;
  uploaded_ = false;
  imageGood_ = false;
  version_.clear();
  return {kPrepare, kAccepted, 0, 0};
}

UpdateModeInterface::Answer UpdateModeInterface::Chunk(const std::vector<std::uint8_t>& command) {
  // Counts chunk commands from 0 since the last prepare, refused ones included; the pull, refuse
  // and corrupt faults compare with this number.
  const int index = chunks_++;
  if (index == faults_.pullAtChunk) {
    PullLater();
    return {};
  }
  const std::size_t length = command.size() < kChunkHead ? 0 : command[2] | command[3] << 8;
  // The size test must come before Word reads bytes 4 to 7. The stated offset has to equal what
  // has arrived: after two chunks of 4088 bytes the next must say 8176, so a repeated or skipped
  // chunk is refused.
  if (!prepared_ || uploaded_ || command.size() < kChunkHead || length > kMaxChunkData ||
      command.size() != kChunkHead + length || Word(command, 4) != image_.size() ||
      image_.size() + length > size_ || index == faults_.refuseChunk) {
    return {kChunk, kRefused, 0, 0};
  }
  image_.append(reinterpret_cast<const char*>(command.data()) + kChunkHead, length);
  // The altered byte differs from the original, so the size still fits but the sum from prepare no
  // longer does.
  if (index == faults_.corruptChunk && length > 0) image_.back() = static_cast<char>(image_.back() ^ 0x5A);
  if (length == 0) {
    // Ending too early is refused, but the data is kept and the host can go on with the missing
    // bytes.
    if (image_.size() != size_) return {kChunk, kRefused, 0, 0};
    uploaded_ = true;
    uploadedAt_ = std::chrono::steady_clock::now();
    // The closing chunk is accepted even if this fails; Status reports the result later.
    imageGood_ = CheckImage();
  }
  return {kChunk, kAccepted, 0, 0};
}

bool UpdateModeInterface::CheckImage() {
  std::uint32_t sum = 0;
  // Wraps modulo 2^32, as a large image can exceed it: 64 MiB of 0xFF would add up to about 17
  // billion. The host's sum has to wrap likewise.
  for (unsigned char byte : image_) sum += byte;
  if (sum != sum_) return false;
  const auto header = update::ReadFirmwareImageHeader(image_);
  if (!header || !SameModel(header->model, identity_.model)) return false;
  if (faults_.refuseSignature || !update::FirmwareImageSignedBy(image_, identity_.publicKeyPem)) return false;
  // Set after all checks, so a refused image leaves the version empty.
  version_ = header->version;
  return true;
}

UpdateModeInterface::Answer UpdateModeInterface::Status() {
  if (!uploaded_) return {kStatus, kRefused, 0, 0};
  const auto phase = faults_.phase.count();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             uploadedAt_).count();
  // The phase (1 to 3) and how far into it; 4 once all three have passed.
  long long current = phase == 0 ? 4 : std::min<long long>(4, 1 + elapsed / phase);
  std::uint8_t percent = phase == 0 || current == 4 ? 100 : static_cast<std::uint8_t>((elapsed % phase) * 100 / phase);
  // Holding phase 1 also keeps a bad image from being reported, since that needs a phase above 1.
  if (faults_.stuckVerifying) {
    current = 1;
    percent = std::min<std::uint8_t>(percent, 99);
  }
  // Comes before the bad image test, so the pull wins when both apply.
  if (current == faults_.pullInPhase) {
    PullLater();
    return {};
  }
  // A bad image is found while verifying and reported when that phase ends.
  if (!imageGood_ && current > 1) return {kStatus, kAccepted, 0, 0};
  if (current == 4) {
    // The first report of 4 asks for the restart. Later polls still get 4 and 100 without a second
    // one, and installedSent_ also bars a new prepare.
    restartDue_ = !installedSent_;
    installedSent_ = true;
    return {kStatus, kAccepted, 4, 100};
  }
  return {kStatus, kAccepted, static_cast<std::uint8_t>(current), percent};
}

// Runs inside TransferOut with lock_ held, so pull_ must return without waiting for anything that
// needs that lock.
void UpdateModeInterface::PullLater() {
  pulled_ = true;
  removed_ = true;
  if (pull_) pull_();
}

void UpdateModeInterface::Send(const Answer& answer) {
  std::vector<std::uint8_t> bytes = {answer.command, answer.error, answer.status, answer.percent};
  std::shared_ptr<platform::usb::UsbFunction> function;
  bool late = false;
  {
    std::lock_guard guard(lock_);
    if (removed_ || !function_) return;
    function = function_;
    // Short wins over long while both counts last, and each answer uses up one. Lateness is
    // counted separately and can go with either.
    if (faults_.shortAnswers > 0) {
      --faults_.shortAnswers;
      bytes.resize(3);
    } else if (faults_.longAnswers > 0) {
      --faults_.longAnswers;
      bytes.resize(8, 0);
    }
    if (faults_.lateAnswers > 0) {
      --faults_.lateAnswers;
      late = true;
      // The thread holds its own copies of the function and bytes, so a later Attach does not
      // affect it.
      lateAnswers_.emplace_back([this, function, bytes] {
        std::this_thread::sleep_for(kLateBy);
        // Holding the lock through the send keeps Remove from slipping in between the test and
        // SendIn.
        std::lock_guard guard(lock_);
        if (!removed_) function->SendIn(kBulkIn, bytes);
      });
    }
  }
  // Sent without the lock; the local shared pointer keeps the function alive if Attach replaces it
  // meanwhile.
  if (!late) function->SendIn(kBulkIn, bytes);
}

}  // namespace hardware::usb
