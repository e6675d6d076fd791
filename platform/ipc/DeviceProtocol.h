#pragma once
// The device wire: how user processes reach devices of the kernel host.
//
// Naming. A symbolic link "\DosDevices\Global\Name" (or "\DosDevices\Name",
// "\??\Name") of the kernel host is a Unix stream socket <root>/devices/Name,
// mode 0600, so only the rig's user reaches it. `CreateFileW(u"\\\\.\\Name")` in
// a user process connects to it. One connection is one file object.
//
// Requests. The client sends a fixed 40-byte `RequestHeader` and waits for the
// 24-byte `ReplyHeader`, each followed by the bytes their lengths announce. A
// connection carries one request at a time, in this order of kinds:
//   kCreate once, then any number of kDeviceControl, then kCleanup, then kClose.
// A device-control request names the caller's buffers by address. An input
// record of at most `kMaxInlineRecord` bytes (every control record but bulk
// data) travels inside the request, and the reply carries it back as the
// device left it; the client has proved it readable, and writable where the
// device writes into it, before sending. Everything else the host reads and
// writes through `CallerMemory` (the caller allows exactly the listening
// process, by PR_SET_PTRACER, when it connects), so a bad address becomes a
// status and never a crash on either side. Record and output data in the
// reply are copied into the caller's buffers by the client, again without
// trusting the address. A connection that drops without kCleanup/kClose gets
// both from the listener, so a dying process still cleans up behind itself.
//
// Cross-process objects a process passes by handle or address are memory
// files of its own (see SealedFile.h): an event is a futex word in a small
// one, memory from VirtualAlloc a mapping of one that the host maps when the
// driver locks it, and takes from the process's open files.
//
// Limits: every length read from the socket is checked against
// `kMaxTransferLength` (or `kMaxInlineRecord` for an inline record) before
// anything is allocated for it.

#include "platform/base/WindowsTypes.h"

#include <cstdint>
#include <cstddef>

namespace platform::ipc {

inline constexpr std::uint32_t kRequestMagic = 0x51455254;  // "TREQ"
inline constexpr std::uint32_t kReplyMagic = 0x50455254;    // "TREP"
inline constexpr std::uint32_t kMaxTransferLength = 64u << 20;
// Records up to this size ride in the messages, which spares the host a
// cross-process copy each way; larger buffers are reached by address.
inline constexpr std::uint32_t kMaxInlineRecord = 512;
// The transfer type in a control code's low two bits: buffers passed directly.
inline constexpr std::uint32_t kMethodNeither = 3;

enum class RequestKind : std::uint32_t {
  kCreate = 1,
  kDeviceControl = 2,
  kCleanup = 3,
  kClose = 4,
};

struct RequestHeader {
  std::uint32_t magic;
  std::uint32_t kind;             // RequestKind
  std::uint32_t ioControlCode;    // kDeviceControl only
  std::uint32_t inputLength;
  std::uint32_t outputLength;
  std::uint32_t inlineLength;     // 0, or inputLength: the input record follows the header
  std::uint64_t inputAddress;     // in the caller's address space
  std::uint64_t outputAddress;
};
static_assert(sizeof(RequestHeader) == 40);

struct ReplyHeader {
  std::uint32_t magic;
  NTSTATUS status;
  std::uint64_t information;      // bytes returned
  std::uint32_t outputLength;     // bytes of output data that follow the record
  std::uint32_t recordLength;     // 0, or the inline record's length: the record as the device left it
};
static_assert(sizeof(ReplyHeader) == 24);

}  // namespace platform::ipc
