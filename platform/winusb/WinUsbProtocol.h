#pragma once
// How the WinUSB calls of user programs reach the kernel host's WinUSB
// function: buffered device controls on the device's file. Each control's
// input starts with its record; write data follows the write record, and read
// data and descriptors come back as the output.
//
// A read waits at most its record's time-out; past it the device control fails
// with STATUS_IO_TIMEOUT and nothing was taken from the pipe, so a reader can
// look whether it should go on and ask again.

#include <cstddef>
#include <cstdint>

#include "platform/base/WindowsTypes.h"

namespace platform::winusb {

// Buffered controls of an unknown device type, any access.
constexpr ULONG BufferedControl(ULONG function) { return (0x22u << 16) | (function << 2); }

inline constexpr ULONG kIoctlGetDescriptor = BufferedControl(0x900);
inline constexpr ULONG kIoctlQueryInterface = BufferedControl(0x901);
inline constexpr ULONG kIoctlWritePipe = BufferedControl(0x902);
inline constexpr ULONG kIoctlReadPipe = BufferedControl(0x903);
// The output is the device's Win32 path ("\\.\Name"), UTF-16 without a terminating zero.
inline constexpr ULONG kIoctlDevicePath = BufferedControl(0x904);

struct DescriptorRequest {
  std::uint8_t type;
  std::uint8_t index;
  std::uint16_t language;
};
static_assert(sizeof(DescriptorRequest) == 4);

struct PipeRecord {
  std::uint8_t pipeId;  // the endpoint address
  std::uint8_t pipeType;
  std::uint16_t maximumPacketSize;
  std::uint8_t interval;
  std::uint8_t reserved[3];
};
static_assert(sizeof(PipeRecord) == 8);

inline constexpr std::size_t kMaxPipes = 16;

// The first interface's alternate setting 0.
struct InterfaceRecord {
  std::uint8_t interfaceNumber;
  std::uint8_t alternateSetting;
  std::uint8_t interfaceClass;
  std::uint8_t interfaceSubClass;
  std::uint8_t interfaceProtocol;
  std::uint8_t pipeCount;
  std::uint8_t reserved[2];
  PipeRecord pipes[kMaxPipes];
};
static_assert(sizeof(InterfaceRecord) == 8 + 8 * kMaxPipes);

struct WriteRequest {
  std::uint8_t pipeId;
  std::uint8_t reserved[3];
  std::uint32_t length;  // the data after this record; 0 sends a zero-length packet
};
static_assert(sizeof(WriteRequest) == 8);

struct ReadRequest {
  std::uint8_t pipeId;
  std::uint8_t reserved[3];
  std::uint32_t length;
  std::uint32_t timeoutMilliseconds;
};
static_assert(sizeof(ReadRequest) == 12);

inline constexpr std::uint32_t kMaxTransfer = 64 * 1024;

}  // namespace platform::winusb
