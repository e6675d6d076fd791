#pragma once
// The control device's wire format: request numbers, the records passed as the
// input buffer, and the 64-byte messages written into a program's message ring.
// One layout for 32-bit and 64-bit callers: handles and addresses are 64-bit.

#include <cstddef>
#include <cstdint>

inline constexpr char16_t kServiceHostDeviceName[] = u"TessaroServiceHost";
inline constexpr char kDeviceServiceClassName[] = "com_quvo_driver_tessaro_device";

// Request n travels as CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800 + n, METHOD_NEITHER, FILE_ANY_ACCESS).
enum ServiceHostRequest : std::uint32_t {
  kRegisterMessageRing = 1,
  kMatchServices = 2,
  kOpenService = 3,
  kCloseService = 4,
  kCallMethod = 5,
};

constexpr std::uint32_t ServiceHostControlCode(std::uint32_t request) {
  return (0x22u << 16) | ((0x800u + request) << 2) | 3u;
}
constexpr std::uint32_t ServiceHostRequestOf(std::uint32_t controlCode) { return ((controlCode >> 2) & 0xFFF) - 0x800; }

inline constexpr std::int32_t kNotificationRingKind = 1;
inline constexpr std::uint32_t kMessageSize = 64;
inline constexpr std::uint32_t kMaxMessagePayload = 56;
inline constexpr std::uint32_t kClassNameLength = 128;

struct RegisterMessageRingArgs {
  std::uint64_t event;        // caller's event handle, signalled after every message
  std::int32_t kind;
  std::uint32_t slotSize;
  std::int32_t slotCount;
  std::uint32_t reserved;
  std::uint64_t writeOffset;  // address of the caller's u32 write-offset word
  std::uint64_t ring;         // address of slotCount * slotSize bytes
};

struct MatchServicesArgs {
  char className[kClassNameLength];
  std::uint32_t capacity;  // 0: count only
  std::uint32_t count;     // out
  std::uint64_t ids;       // address of capacity u32 entries
};

struct OpenServiceArgs {
  std::uint32_t serviceId;
  std::uint32_t clientType;  // four-character code
  std::uint32_t connection;  // out
};

struct CloseServiceArgs {
  std::uint32_t connection;
};

struct CallMethodArgs {
  std::uint32_t connection;
  std::uint32_t requestCode;
  std::uint32_t inputSize;
  std::uint32_t outputSize;
  std::uint64_t input;
  std::uint64_t output;
};

enum ServiceHostMessageType : std::uint32_t {
  kServiceAddedMessage = 0,    // u32 number of services now registered
  kServiceRemovedMessage = 1,  // u32 number of services left
  kUserClientMessage = 2,      // u32 connection, u32 event, u32 value
};

enum UserClientEvent : std::uint32_t {
  kAdapterStopping = 1,
  kEnginePropertiesChanged = 2,
  kChannelNamesChanged = 3,
  kSmpteFormatChanged = 4,
};

struct ServiceHostMessage {
  std::uint32_t type;
  std::uint32_t length;
  std::uint8_t payload[kMaxMessagePayload];
};

static_assert(sizeof(RegisterMessageRingArgs) == 40);
static_assert(offsetof(RegisterMessageRingArgs, event) == 0);
static_assert(offsetof(RegisterMessageRingArgs, kind) == 8);
static_assert(offsetof(RegisterMessageRingArgs, slotSize) == 12);
static_assert(offsetof(RegisterMessageRingArgs, slotCount) == 16);
static_assert(offsetof(RegisterMessageRingArgs, reserved) == 20);
static_assert(offsetof(RegisterMessageRingArgs, writeOffset) == 24);
static_assert(offsetof(RegisterMessageRingArgs, ring) == 32);
static_assert(sizeof(MatchServicesArgs) == 144);
static_assert(offsetof(MatchServicesArgs, capacity) == 128);
static_assert(offsetof(MatchServicesArgs, count) == 132);
static_assert(offsetof(MatchServicesArgs, ids) == 136);
static_assert(sizeof(OpenServiceArgs) == 12);
static_assert(offsetof(OpenServiceArgs, clientType) == 4);
static_assert(offsetof(OpenServiceArgs, connection) == 8);
static_assert(sizeof(CloseServiceArgs) == 4);
static_assert(sizeof(CallMethodArgs) == 32);
static_assert(offsetof(CallMethodArgs, requestCode) == 4);
static_assert(offsetof(CallMethodArgs, inputSize) == 8);
static_assert(offsetof(CallMethodArgs, outputSize) == 12);
static_assert(offsetof(CallMethodArgs, input) == 16);
static_assert(offsetof(CallMethodArgs, output) == 24);
static_assert(sizeof(ServiceHostMessage) == kMessageSize);
static_assert(ServiceHostControlCode(kRegisterMessageRing) == 0x222007);
static_assert(ServiceHostControlCode(kCallMethod) == 0x222017);
