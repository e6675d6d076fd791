#pragma once
// The interface's command packets (host to interface) and response packets
// (interface to host), both little-endian and at most one 4 KiB page.

#include <cstddef>

#include "WDM/public/ClientRecords.h"
#include "platform/base/WindowsTypes.h"

enum DeviceCommandCode : UCHAR {
  kCmdReadUID = 1,
  kCmdHostHello = 3,
  kCmdSetInterruptInterval = 4,
  kCmdHostStop = 5,
  kCmdSetDMATables = 16,
  kCmdStartAudioDMA = 17,
  kCmdStopAudioDMA = 18,
  kCmdStartMidi = 19,
  kCmdStopMidi = 20,
  kCmdHTTPProxyRequest = kHTTPProxyDeviceCommand,
  kCmdHTTPProxyRead = 129,
  kCmdResetHostCommands = 130,
};

inline constexpr ULONG kMaxPacketBytes = 4096;
inline constexpr ULONG kPacketHeaderBytes = 4;
inline constexpr ULONG kPacketEpilogueBytes = 4;
inline constexpr ULONG kMaxCommandPayload = kMaxPacketBytes - kPacketHeaderBytes;  // 4092
inline constexpr ULONG kMaxReplyPayload = kMaxPacketBytes - kPacketHeaderBytes - kPacketEpilogueBytes;  // 4088

// Unsolicited messages carry bit 7 or bit 6 in their token byte; replies use 0x20 to 0x3F.
inline constexpr UCHAR kUnsolicitedTokenBits = 0xC0;
inline constexpr UCHAR kUnsolicitedHTTPProxy = 0;

struct PacketParts {
  UCHAR fToken;
  UCHAR fCommand;
  USHORT fLength;
};

// Where a packet's length field lies; a response's subtype is its command byte.
inline constexpr ULONG kPacketLengthOffset = offsetof(PacketParts, fLength);

struct CommandPacket {
  union {
    ULONG fHeader;
    PacketParts fParts;
  };
  UCHAR fPayload[kMaxCommandPayload];
};
static_assert(sizeof(CommandPacket) == kMaxPacketBytes);
static_assert(offsetof(CommandPacket, fPayload) == 4);

struct ResponsePacket {
  union {
    ULONG fHeader;
    PacketParts fParts;
  };
  UCHAR fPayload[kMaxPacketBytes - kPacketHeaderBytes];
};
static_assert(sizeof(ResponsePacket) == kMaxPacketBytes);

// The token after `previous`: tokens run 0x20 to 0x3F and wrap.
constexpr UCHAR NextCommandToken(UCHAR previous) { return static_cast<UCHAR>(((previous + 1) & 0x1F) | 0x20); }

constexpr bool IsUnsolicitedToken(UCHAR token) { return (token & kUnsolicitedTokenBits) != 0; }

// Little-endian fields of a packet the device wrote.
inline USHORT ReadPacketU16(const UCHAR* bytes) { return static_cast<USHORT>(bytes[0] | (bytes[1] << 8)); }
inline ULONG ReadPacketU32(const UCHAR* bytes) {
  return ULONG{bytes[0]} | (ULONG{bytes[1]} << 8) | (ULONG{bytes[2]} << 16) | (ULONG{bytes[3]} << 24);
}
// And one the driver writes into a packet.
inline void WritePacketU32(UCHAR* bytes, ULONG value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<UCHAR>(value >> (8 * i));
}

// The payload of kCmdSetDMATables: where the device finds each descriptor
// table and the byte size of its first block (kAbove4GiBFlag set when the
// table lies at or above 4 GiB).
#pragma pack(push, 1)
struct SetDMATablesPayload {
  ULONGLONG inputTable;
  ULONGLONG outputTable;
  USHORT inputFirstBlock;
  USHORT outputFirstBlock;
};
#pragma pack(pop)
static_assert(sizeof(SetDMATablesPayload) == 20);
static_assert(offsetof(SetDMATablesPayload, outputTable) == 8);
static_assert(offsetof(SetDMATablesPayload, inputFirstBlock) == 16);
static_assert(offsetof(SetDMATablesPayload, outputFirstBlock) == 18);

// A proxy packet's header: route tag at 0, payload length (u16) at 18.
inline constexpr ULONG kHTTPProxyHeaderBytes = 20;
inline constexpr ULONG kHTTPProxyRouteOffset = 0;
inline constexpr ULONG kHTTPProxyLengthOffset = 18;
