/*
 * Fixes the byte layout that both sides of the control device rely on. A request pairs a code from
 * ControlCode with its argument record, and answers such as a match count or a connection number
 * come back in that same record. Messages travel the other way, as RingMessage slots in memory
 * named by RegisterMessageRingArgs. The static_asserts stop the build when a field moves, since a
 * shifted offset would otherwise be misread silently.
 */
#pragma once
// The control device's requests, records and messages as user mode sends and
// reads them. Handle and address fields are 64 bits wide for 32-bit and
// 64-bit programs alike (a 32-bit program zero-extends).

#include <cstddef>
#include <cstdint>

// Request numbers n; the device-control code is 0x222003 + 4 * n.
enum ControlRequest : std::uint32_t {
  kRegisterMessageRing = 1,
  kMatchServices = 2,
  kOpenService = 3,
  kCloseService = 4,
  kCallMethod = 5,
};

// Steps of 4 leave the low two bits at 3, so all codes share one transfer method: request 1 gives
// 0x222007, request 5 gives 0x222017.
constexpr std::uint32_t ControlCode(std::uint32_t request) { return 0x222003u + 4u * request; }
static_assert(ControlCode(kRegisterMessageRing) == 0x222007 && ControlCode(kCallMethod) == 0x222017);

inline constexpr std::uint32_t kNotificationRingKind = 1;
inline constexpr std::uint32_t kMessageSize = 64;
// What remains of a 64-byte slot after the two 4-byte fields, type and length.
inline constexpr std::uint32_t kMaxMessagePayload = 56;
inline constexpr std::size_t kServiceClassNameLength = 128;

enum ServiceHostMessage : std::uint32_t {
  kServiceAddedMessage = 0,
  kServiceRemovedMessage = 1,
  kUserClientMessage = 2,
};

// Sent inside a kUserClientMessage, whose payload holds the connection, then this event number,
// then its value.
enum UserClientEvent : std::uint32_t {
  kAdapterStopping = 1,
  kEnginePropertiesChanged = 2,
  kChannelNamesChanged = 3,
  kSmpteFormatChanged = 4,
};

struct RegisterMessageRingArgs {
  std::uint64_t event;
  std::int32_t kind;
  std::uint32_t slotSize;
  std::int32_t slotCount;
  // Fills bytes 20 to 23, so the 64-bit address after it starts at 24 whatever alignment the
  // program uses.
  std::uint32_t reserved;
  std::uint64_t writeOffset;
  std::uint64_t ring;
};
static_assert(sizeof(RegisterMessageRingArgs) == 40);
static_assert(offsetof(RegisterMessageRingArgs, kind) == 8 && offsetof(RegisterMessageRingArgs, slotSize) == 12 &&
              offsetof(RegisterMessageRingArgs, slotCount) == 16 &&
              offsetof(RegisterMessageRingArgs, writeOffset) == 24 && offsetof(RegisterMessageRingArgs, ring) == 32);

struct MatchServicesArgs {
  char className[kServiceClassNameLength];
  std::uint32_t capacity;
  std::uint32_t count;
  // Address of the caller's array, which has to hold `capacity` ids of 4 bytes.
  std::uint64_t ids;
};
static_assert(sizeof(MatchServicesArgs) == 144);
static_assert(offsetof(MatchServicesArgs, capacity) == 128 && offsetof(MatchServicesArgs, count) == 132 &&
              offsetof(MatchServicesArgs, ids) == 136);

struct OpenServiceArgs {
  std::uint32_t serviceId;
  std::uint32_t clientType;
  std::uint32_t connection;
};
static_assert(sizeof(OpenServiceArgs) == 12);

struct CloseServiceArgs {
  std::uint32_t connection;
};
static_assert(sizeof(CloseServiceArgs) == 4);

// Four 32-bit fields take 16 bytes, so the two addresses are aligned without padding.
struct CallMethodArgs {
  std::uint32_t connection;
  std::uint32_t requestCode;
  std::uint32_t inputSize;
  std::uint32_t outputSize;
  std::uint64_t input;
  std::uint64_t output;
};
static_assert(sizeof(CallMethodArgs) == 32);
static_assert(offsetof(CallMethodArgs, outputSize) == 12 && offsetof(CallMethodArgs, input) == 16 &&
              offsetof(CallMethodArgs, output) == 24);

// One 64-byte slot of a message ring.
struct RingMessage {
  std::uint32_t type;
  // Counts payload bytes only, without the 8 bytes of type and length.
  std::uint32_t length;
  std::uint8_t payload[kMaxMessagePayload];
};
static_assert(sizeof(RingMessage) == kMessageSize);
