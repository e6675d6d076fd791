/*
 * Exercises the driver's control device as a user program meets it: opening it, registering a
 * message ring, listing services, connecting to them and calling them. Plugging and unplugging
 * simulated interfaces makes the driver write messages into the program's ring, move the write
 * offset and set the event. The tests need an interface plugged before the device can be opened,
 * and an open handle before any request. The parameterized tests feed malformed records, rings and
 * offsets, and check both the status and that nothing was locked or written where it should not
 * be.
 */
#include <cstring>

#include "WDM/public/ControlRecords.h"
#include "WDM/tests/DriverFixture.h"

namespace wdm_test {
namespace {

using Messages = std::vector<std::vector<std::uint32_t>>;

class ServiceHost : public DriverFixture {
 protected:
  ServiceHost() { LoadDriver(); }
  // Left unopened, because the device name does not exist until an interface has started.
  ControlClient client{kernel.Runtime().Io()};
};

// The link comes with the interface and, as no handle is open here, goes as soon as it is
// unplugged.
TEST_F(ServiceHost, ControlDeviceExistsOnlyWhileAnInterfaceIsStarted) {
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, client.Open());
  auto physical = Plug();
  EXPECT_EQ(std::vector<std::u16string>{u"TessaroServiceHost"}, kernel.Runtime().Io().Links());
  Unplug(physical);
  EXPECT_TRUE(kernel.Runtime().Io().Links().empty());
}

TEST_F(ServiceHost, ProgramFollowsInterfacesThroughItsRing) {
  auto first = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing());
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices()) << "first service id is 2";
  auto second = Plug(u"PCI\\VEN_2B2B&DEV_0201");
  // The second word is the number of services now present, not the new service's id, which is 3.
  // The removal messages below count down to 1 and 0 in the same way.
  EXPECT_EQ((Messages{{kServiceAddedMessage, 2}}), client.TakeMessages());
  EXPECT_EQ(1, client.event->SetCount());
  EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), client.MatchServices());
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices(1)) << "capacity 1 writes one id";

  // With a capacity of zero and no id buffer the request still succeeds and reports the count, so
  // a program can ask for the size first.
  MatchServicesArgs countOnly{};
  std::strcpy(countOnly.className, kDeviceServiceClassName);
  ASSERT_EQ(STATUS_SUCCESS, client.Request(kMatchServices, countOnly));
  EXPECT_EQ(2u, countOnly.count);

  std::uint32_t connection = 0;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("KERN"), &connection));
  EXPECT_EQ(1001u, connection) << "first connection handle";
  Unplug(first);
  // The connection's own stop notice, which starts with its handle, comes before the general
  // removal message, so the program hears about its client first.
  EXPECT_EQ((Messages{{kUserClientMessage, 1001, kAdapterStopping, 0}, {kServiceRemovedMessage, 1}}),
            client.TakeMessages());
  EXPECT_EQ(STATUS_INVALID_PARAMETER, client.CloseService(connection)) << "closed with its service";
  Unplug(second);
  EXPECT_EQ((Messages{{kServiceRemovedMessage, 0}}), client.TakeMessages());
  EXPECT_EQ(std::vector<std::u16string>{u"TessaroServiceHost"}, kernel.Runtime().Io().Links())
      << "the device stays while the program holds it open";
  // No interface is left by now, so closing the last handle is what finally removes the link.
  client.Close();
  EXPECT_TRUE(kernel.Runtime().Io().Links().empty());
}

TEST_F(ServiceHost, ClosingTheHandleClosesItsClientsAndUnlocksItsRing) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing());
  // The record names two areas of the program's memory, the ring and the write offset, and two
  // locks are held while the ring is registered.
  EXPECT_EQ(2, client.caller.ActiveLocks());
  std::uint32_t connection;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("HTTP"), &connection));
  client.Close();
  EXPECT_EQ(0, client.caller.ActiveLocks());
  ControlClient other(kernel.Runtime().Io());
  ASSERT_EQ(STATUS_SUCCESS, other.Open());
  // An invalid parameter, not a denied access, shows that the connection itself is gone; a live
  // one of another handle would be denied.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, other.CloseService(connection));
  Unplug(physical);
}

TEST_F(ServiceHost, ConnectionsBelongToTheHandleThatOpenedThem) {
  auto physical = Plug();
  ControlClient intruder(kernel.Runtime().Io(), 777);
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, intruder.Open());
  std::uint32_t connection;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("KERN"), &connection));
  EXPECT_EQ(STATUS_ACCESS_DENIED, intruder.CloseService(connection));
  // All areas are empty, so the refusal can only come from who owns the connection.
  CallMethodArgs call{connection, 0, 0, 0, 0, 0};
  EXPECT_EQ(STATUS_ACCESS_DENIED, intruder.Request(kCallMethod, call));
  // Success here also proves that the refused attempts left the connection open.
  EXPECT_EQ(STATUS_SUCCESS, client.CloseService(connection)) << "the owner still can";
  Unplug(physical);
}

// The offset counts bytes. With two slots of 64 bytes, the first message moves it to 64, the
// second reaches 128 and wraps to 0, and the third moves it to 64 again.
TEST_F(ServiceHost, RingWrapsAfterItsLastSlot) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing(64, 2));
  auto second = Plug(u"USB\\VID_2B2B&PID_0102");
  EXPECT_EQ(64u, client.writeOffset);
  Unplug(second);
  EXPECT_EQ(0u, client.writeOffset) << "wrapped to the start";
  Unplug(physical);
  EXPECT_EQ(64u, client.writeOffset);
}

struct OffsetCase {
  // Put into the write offset before the driver next uses it; writtenAt is the byte position where
  // the message must then appear.
  std::uint32_t planted;
  std::uint32_t writtenAt;
};

class WriteOffsetFromTheProgram : public ServiceHost, public ::testing::WithParamInterface<OffsetCase> {};

// The offset lives in memory the program can change at any time, so the driver has to check it
// before each use. It is kept only if it is a multiple of the slot size and inside the ring;
// otherwise writing restarts at 0.
TEST_P(WriteOffsetFromTheProgram, NeverReachesOutsideAWholeSlotOfTheRing) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing(64, 4));
  client.writeOffset = GetParam().planted;
  // The fill covers the whole buffer, which is larger than the registered 256 bytes, so a write
  // past the end shows at byte 256.
  std::memset(client.ring, 0xEE, sizeof client.ring);
  auto second = Plug(u"USB\\VID_2B2B&PID_0102");
  std::uint32_t type;
  std::memcpy(&type, client.ring + GetParam().writtenAt, 4);
  EXPECT_EQ(std::uint32_t{kServiceAddedMessage}, type);
  EXPECT_EQ(0xEE, client.ring[4 * 64]) << "nothing past the registered ring";
  Unplug(second);
  Unplug(physical);
}

// With 256 bytes registered, 128 and 192 are usable, the latter being the last slot. 256 lies just
// past the end, 200 and 17 are not slot borders, and 0xFFFFFFC0 is a multiple of 64 that would
// wrap to 0 if 64 were added in 32 bits.
INSTANTIATE_TEST_SUITE_P(Driver, WriteOffsetFromTheProgram,
                         ::testing::Values(OffsetCase{128, 128}, OffsetCase{192, 192}, OffsetCase{256, 0},
                                           OffsetCase{200, 0}, OffsetCase{0xFFFFFFC0, 0}, OffsetCase{17, 0}));

// Registration succeeds with 32-byte slots, but a plugged interface neither moves the offset nor
// sets the event.
TEST_F(ServiceHost, RingsWithOtherSlotSizesAreRegisteredButNeverWritten) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing(32, 64));
  auto second = Plug(u"USB\\VID_2B2B&PID_0102");
  EXPECT_EQ(0u, client.writeOffset);
  EXPECT_EQ(0, client.event->SetCount());
  Unplug(second);
  Unplug(physical);
}

// Bad input from a program: a clear status, and the host goes on serving.
struct BadRequest {
  const char* name;
  std::uint32_t request;
  std::size_t length;
  NTSTATUS expected;
};

class BadRecords : public ServiceHost, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(BadRecords, AreRefusedWithAClearStatus) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  // The record is all zeros, so cases with the right length fail on their contents: a slot count,
  // service id or connection of 0.
  std::vector<std::byte> record(GetParam().length);
  EXPECT_EQ(GetParam().expected, client.RequestBytes(GetParam().request, record)) << GetParam().name;
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices()) << "still serving";
  Unplug(physical);
}

// The lengths sit around the exact record sizes: 39 and 41 around the ring record's 40, and 24
// below the call record's 32. Requests 0 and 6 are codes the driver does not accept.
INSTANTIATE_TEST_SUITE_P(
    Driver, BadRecords,
    ::testing::Values(BadRequest{"ring record too short", kRegisterMessageRing, 39, STATUS_INVALID_PARAMETER},
                      BadRequest{"ring record too long", kRegisterMessageRing, 41, STATUS_INVALID_PARAMETER},
                      BadRequest{"match record short", kMatchServices, 140, STATUS_INVALID_PARAMETER},
                      BadRequest{"open record long", kOpenService, 16, STATUS_INVALID_PARAMETER},
                      BadRequest{"close record empty", kCloseService, 0, STATUS_INVALID_PARAMETER},
                      BadRequest{"call record short", kCallMethod, 24, STATUS_INVALID_PARAMETER},
                      BadRequest{"request 0", 0, 4, STATUS_INVALID_PARAMETER},
                      BadRequest{"request 6", 6, 4, STATUS_INVALID_PARAMETER},
                      BadRequest{"unknown service id", kOpenService, 12, STATUS_INVALID_PARAMETER},
                      BadRequest{"unknown connection", kCloseService, 4, STATUS_INVALID_PARAMETER},
                      BadRequest{"ring of no slots", kRegisterMessageRing, 40, STATUS_INVALID_PARAMETER}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest allows only letters, digits and underscores in these names, so "request 0"
      // becomes "request_0".
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

struct BadRing {
  const char* name;
  std::uint32_t slotSize;
  std::int32_t slotCount;
  int address;  // 0 good ring, 1 unknown memory, 2 read-only memory
  bool badEvent;
  NTSTATUS expected;
};

class BadRings : public ServiceHost, public ::testing::WithParamInterface<BadRing> {};

// Every refusal must undo whatever was locked before the fault was found, including when only the
// event is bad. Plugging another interface afterwards shows that no message goes through the
// refused ring.
TEST_P(BadRings, AreNotRegisteredAndLockNothing) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  alignas(64) static std::uint8_t readOnly[64 * 64];
  // Registered with the caller as not writable, whereas 0x1000 below was never registered at all.
  client.caller.AddMemory(readOnly, sizeof readOnly, false);
  RegisterMessageRingArgs args{};
  args.event = GetParam().badEvent ? 0xBAD0 : client.eventHandle;
  args.kind = kNotificationRingKind;
  args.slotSize = GetParam().slotSize;
  args.slotCount = GetParam().slotCount;
  args.writeOffset = reinterpret_cast<std::uint64_t>(&client.writeOffset);
  std::uint64_t addresses[] = {reinterpret_cast<std::uint64_t>(client.ring), 0x1000,
                               reinterpret_cast<std::uint64_t>(readOnly)};
  args.ring = addresses[GetParam().address];
  EXPECT_EQ(GetParam().expected, client.Request(kRegisterMessageRing, args)) << GetParam().name;
  EXPECT_EQ(0, client.caller.ActiveLocks());
  auto second = Plug(u"USB\\VID_2B2B&PID_0102");
  EXPECT_EQ(0u, client.writeOffset);
  Unplug(second);
  Unplug(physical);
}

// Impossible sizes are invalid parameters, while unusable memory or a bad event is unsuccessful.
// In the overflow case 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits would look like a
// modest 0x10000.
INSTANTIATE_TEST_SUITE_P(
    Driver, BadRings,
    ::testing::Values(BadRing{"zero slots", 64, 0, 0, false, STATUS_INVALID_PARAMETER},
                      BadRing{"negative slots", 64, -1, 0, false, STATUS_INVALID_PARAMETER},
                      BadRing{"zero slot size", 0, 64, 0, false, STATUS_INVALID_PARAMETER},
                      BadRing{"size overflows", 0x10000, 0x10001, 0, false, STATUS_INVALID_PARAMETER},
                      BadRing{"unmapped ring", 64, 64, 1, false, STATUS_UNSUCCESSFUL},
                      BadRing{"read-only ring", 64, 64, 2, false, STATUS_UNSUCCESSFUL},
                      BadRing{"not an event", 64, 64, 0, true, STATUS_UNSUCCESSFUL}));

TEST_F(ServiceHost, MatchServicesIntoBadMemoryRaisesAccessViolation) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  static std::uint32_t readOnlyIds[4];
  client.caller.AddMemory(readOnlyIds, sizeof readOnlyIds, false);
  for (std::uint64_t ids : {std::uint64_t{0x1000}, reinterpret_cast<std::uint64_t>(readOnlyIds)}) {
    MatchServicesArgs args{};
    std::strcpy(args.className, kDeviceServiceClassName);
    // A huge capacity must not matter by itself; the fault reported here comes from the id buffer,
    // and the last check shows a large capacity working with good memory.
    args.capacity = 0xFFFFFFFF;
    args.ids = ids;
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, client.Request(kMatchServices, args));
  }
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices(0xFFFF)) << "a large capacity is bounded by the services";
  Unplug(physical);
}

TEST_F(ServiceHost, CallMethodChecksTheCallersAreas) {
  auto physical = Plug();
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  std::uint32_t connection;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("TEMP"), &connection));
  static std::uint8_t readOnly[16];
  client.caller.AddMemory(readOnly, sizeof readOnly, false);
  // The sizes come before the addresses: no input and 16 bytes of output, which needs writable
  // memory.
  CallMethodArgs toReadOnly{connection, 0, 0, 16, 0, reinterpret_cast<std::uint64_t>(readOnly)};
  EXPECT_EQ(STATUS_ACCESS_VIOLATION, client.Request(kCallMethod, toReadOnly));
  // The reverse case: 8 bytes of input from an address the caller never registered, and no output.
  CallMethodArgs fromNowhere{connection, 0, 8, 0, 0x2000, 0};
  EXPECT_EQ(STATUS_ACCESS_VIOLATION, client.Request(kCallMethod, fromNowhere));
  Unplug(physical);
}

}  // namespace
}  // namespace wdm_test
