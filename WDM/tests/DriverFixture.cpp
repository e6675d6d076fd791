/*
 * Puts a recording provider and engine beneath the driver and plays the program that talks to it
 * from above. The bus factories receive no test context, so the fixture publishes its log through
 * one file-wide pointer before it binds them; only one fixture can therefore be alive at a time.
 * Fakes read their switches from that log and write what they saw back to it. Teardown unplugs
 * devices, unloads the driver and only then checks for leaks, before the bindings and the pointer
 * go. The control client passes records and addresses to the driver and decodes the messages that
 * come back in its ring.
 */
#include "WDM/tests/DriverFixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WDM/public/ControlRecords.h"
#include "WDM/DriverEntry.h"
#include "platform/kernel/PnpManager.h"
#include "platform/registry/RegistryStore.h"

namespace wdm_test {
namespace {

constexpr char kServiceKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tessaro";
FakeBusLog* currentBus = nullptr;

class FakeProvider final : public DeviceProvider {
 public:
  FakeProvider() { ++currentBus->providersAlive; }
  bool IsMidiAvailable() override { return currentBus->midiAvailable; }
  NTSTATUS Sleep() override {
    ++currentBus->sleeps;
    return STATUS_SUCCESS;
  }
  NTSTATUS Wake() override {
    ++currentBus->wakes;
    return STATUS_SUCCESS;
  }
  bool GetDeviceUID(char out[16]) override {
    // Fewer than 16 characters count as no identifier, and `out` stays untouched. Otherwise
    // exactly 16 bytes are copied, without a terminator.
    if (currentBus->uid.size() < 16) return false;
    std::memcpy(out, currentBus->uid.data(), 16);
    return true;
  }
  LONG GetConnectionMode() override { return 0; }
  // Only the command is recorded: the response buffer and its length stay as the caller set them,
  // even though the status is success.
  NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void*, ULONG, ULONG*) override {
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    currentBus->commands.emplace_back(code, std::vector<std::uint8_t>(bytes, bytes + payloadBytes));
    return STATUS_SUCCESS;
  }
  bool StartMidi(InputSink* sink) override {
    auto& sinks = currentBus->midiSinks;
    // A sink started twice is listed once, so DeliverMidi() hands it each batch once.
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
    return currentBus->midiAvailable;
  }
  void StopMidi(InputSink* sink) override { std::erase(currentBus->midiSinks, sink); }
  bool WriteMidiPacket(const ULONG* packet, ULONG bytes) override {
    if (bytes != 4 || currentBus->midiRoom == 0) return false;
    // Offers are counted from 0, so the first is refused and the second taken. A refusal here uses
    // up no room, and a full queue returns above without counting the offer.
    if (currentBus->midiRefuseAlternate && currentBus->midiOffers++ % 2 == 0) return false;
    if (currentBus->midiRoom > 0) --currentBus->midiRoom;
    std::array<UCHAR, 4> copy;
    std::memcpy(copy.data(), packet, 4);
    currentBus->midiSent.push_back(copy);
    return true;
  }

 private:
  // The count falls when the object is given up, so a reference that is still held shows as a
  // nonzero count in the fixture's destructor.
  void FreeRefCountedObject() override { --currentBus->providersAlive; }
};

NTSTATUS CreateFakeProvider(KSAdapter* adapter, PDEVICE_OBJECT, PDEVICE_OBJECT, PRESOURCELIST, DeviceProvider** provider) {
  currentBus->adapters.push_back(adapter);
  *provider = new FakeProvider;
  return STATUS_SUCCESS;
}

NTSTATUS CreateFakeEngine(KSAdapter* adapter, DeviceProvider*, AudioEngine** engine) {
  *engine = new FakeEngine(adapter, *currentBus);
  // The log keeps a bare pointer and takes no reference, so a test may use it only while the
  // driver still holds the engine.
  currentBus->engines.push_back(*engine);
  return STATUS_SUCCESS;
}

const BusBinding kFakeBinding{CreateFakeProvider, CreateFakeEngine};

}  // namespace

FakeEngine::FakeEngine(KSAdapter* adapter, FakeBusLog& log) : AudioEngine(adapter), log_(log) {
  ++log_.enginesAlive;
  // The rate is read once, at creation, so a test has to set bus.engineRate before it plugs the
  // device.
  fCurrentSamplingRate = log_.engineRate;
}

void FakeEngine::HandleActions(ULONG actions) { log_.engineActions.push_back(actions); }

bool FakeEngine::ClientStartAudio(AudioEngineClient* client) {
  // An empty std::function throws when called, hence the check.
  if (log_.beforeJoin) log_.beforeJoin();
  return AddClient(client);
}

void FakeEngine::StopAudio() { ++log_.stopAudio; }

void FakeEngine::FreeRefCountedObject() {
  AudioEngine::FreeRefCountedObject();
  --log_.enginesAlive;
}

DriverFixture::DriverFixture() {
  // The old value is copied into a string because the setenv() below may invalidate the pointer
  // from getenv().
  if (const char* previous = std::getenv("TESSARO_ROOT")) {
    hadPreviousRoot_ = true;
    previousRoot_ = previous;
  }
  char pattern[] = "/tmp/tessaro-wdm-XXXXXX";
  // mkdtemp() replaces the X's in place, which is why the pattern is a writable array and not a
  // literal.
  root_ = mkdtemp(pattern);
  setenv("TESSARO_ROOT", root_.c_str(), 1);
  currentBus = &bus;
  BindBus(kBusUSB, &kFakeBinding);
  BindBus(kBusPCI, &kFakeBinding);
}

DriverFixture::~DriverFixture() {
  // Devices go before the driver that serves them, and the driver before the leak checks, since
  // what it still holds while loaded would count as leaked. `driver` is null in a test that loaded
  // none.
  for (auto* physical : kernel.Runtime().Pnp().PluggedDevices()) Unplug(physical);
  if (driver) kernel.Runtime().Io().UnloadDriver(driver);
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
  EXPECT_EQ(0, bus.providersAlive);
  EXPECT_EQ(0, bus.enginesAlive);
  BindBus(kBusUSB, nullptr);
  BindBus(kBusPCI, nullptr);
  currentBus = nullptr;
  std::filesystem::remove_all(root_);
  // An unset variable and an empty one are different states, so a flag remembers whether there was
  // a value to restore.
  if (hadPreviousRoot_) {
    setenv("TESSARO_ROOT", previousRoot_.c_str(), 1);
  } else {
    unsetenv("TESSARO_ROOT");
  }
}

void DriverFixture::SetServiceValue(const std::string& name, std::uint32_t type, std::vector<std::byte> data) {
  platform::registry::RegistryStore store;
  store.CreateKey(kServiceKey);
  store.SetValue(kServiceKey, name, platform::registry::RegistryValue{type, std::move(data)});
}

void DriverFixture::SetServiceDword(const std::string& name, std::uint32_t value) {
  std::vector<std::byte> data(4);
  std::memcpy(data.data(), &value, 4);
  SetServiceValue(name, platform::registry::kTypeDword, data);
}

void DriverFixture::LoadDriver() {
  // A failed ASSERT leaves only this function, not the calling test. On success `driver` is filled
  // in, which Plug() and the destructor rely on.
  ASSERT_EQ(STATUS_SUCCESS,
            kernel.Runtime().Io().LoadDriver(u"\\Driver\\Tessaro", DriverEntry,
                                             u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Tessaro", &driver));
}

PDEVICE_OBJECT DriverFixture::Plug(const std::u16string& hardwareId) {
  PDEVICE_OBJECT physical = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, kernel.Runtime().Pnp().Plug(hardwareId, driver, nullptr, &physical));
  // Waiting for idle lets work that the plug started finish before the test looks at the device.
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  return physical;
}

void DriverFixture::Unplug(PDEVICE_OBJECT physicalDevice) {
  EXPECT_EQ(STATUS_SUCCESS, kernel.Runtime().Pnp().Unplug(physicalDevice));
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
}

PDEVICE_OBJECT DriverFixture::FunctionalDevice(PDEVICE_OBJECT physicalDevice) { return physicalDevice->AttachedDevice; }

std::vector<std::u16string> DriverFixture::SubdeviceNames(PDEVICE_OBJECT physicalDevice) {
  std::vector<std::u16string> names;
  for (const auto& record : platform::portcls::RegisteredSubdevices(FunctionalDevice(physicalDevice))) {
    names.push_back(record.name);
  }
  return names;
}

CQuvoWaveRT* DriverFixture::WaveMiniport(PUNKNOWN port) {
  auto* unknown = platform::portcls::MiniportOf(port);
  // The first cast goes from IUnknown to the miniport interface and is unchecked, so the object
  // must be a miniport. The second is checked and gives null for a miniport of another class.
  return unknown ? dynamic_cast<CQuvoWaveRT*>(static_cast<IMiniport*>(unknown)) : nullptr;
}

ControlClient::ControlClient(platform::kernel::IoManager& io, std::uint32_t processId)
    : caller(processId), io_(io) {
  // RegisterRing() hands over the ring and write offset as plain integers, so both ranges are made
  // known to the caller process first.
  caller.AddMemory(ring, sizeof ring, true);
  caller.AddMemory(&writeOffset, sizeof writeOffset, true);
  eventHandle = caller.AddEvent(event);
}

ControlClient::~ControlClient() { Close(); }

NTSTATUS ControlClient::Open() { return io_.Open(kServiceHostDeviceName, &caller, &file_); }

void ControlClient::Close() {
  // This makes a second Close() harmless, such as the destructor's after an explicit one. Cleanup
  // comes before close, the order in which Windows sends them for a file.
  if (!file_) return;
  io_.Cleanup(file_, &caller);
  io_.Close(std::exchange(file_, nullptr), &caller);
}

NTSTATUS ControlClient::RequestBytes(std::uint32_t request, std::vector<std::byte>& bytes) {
  return io_.DeviceControl(file_, ServiceHostControlCode(request), bytes, 0, 0, &caller).status;
}

NTSTATUS ControlClient::RegisterRing(std::uint32_t slotSize, std::int32_t slotCount) {
  RegisterMessageRingArgs args{};
  args.event = eventHandle;
  args.kind = kNotificationRingKind;
  args.slotSize = slotSize;
  args.slotCount = slotCount;
  args.writeOffset = reinterpret_cast<std::uint64_t>(&writeOffset);
  args.ring = reinterpret_cast<std::uint64_t>(ring);
  // Reading starts again at the first slot of the newly registered ring.
  readOffset = 0;
  return Request(kRegisterMessageRing, args);
}

std::vector<std::uint32_t> ControlClient::MatchServices(std::uint32_t capacity) {
  std::vector<std::uint32_t> ids(capacity);
  caller.AddMemory(ids.data(), ids.size() * 4, true);
  MatchServicesArgs args{};
  std::strcpy(args.className, kDeviceServiceClassName);
  args.capacity = capacity;
  args.ids = reinterpret_cast<std::uint64_t>(ids.data());
  EXPECT_EQ(STATUS_SUCCESS, Request(kMatchServices, args));
  // With capacity 0 the result is empty whatever count came back; resizing to that count would add
  // identifiers of 0 that were not reported.
  ids.resize(capacity ? args.count : 0);
  return ids;
}

NTSTATUS ControlClient::OpenService(std::uint32_t serviceId, std::uint32_t clientType, std::uint32_t* connection) {
  // The connection starts at 0 and is copied out even on failure, so the caller then gets 0 unless
  // the driver changed the record.
  OpenServiceArgs args{serviceId, clientType, 0};
  NTSTATUS status = Request(kOpenService, args);
  *connection = args.connection;
  return status;
}

NTSTATUS ControlClient::CloseService(std::uint32_t connection) {
  CloseServiceArgs args{connection};
  return Request(kCloseService, args);
}

std::vector<std::vector<std::uint32_t>> ControlClient::TakeMessages() {
  std::vector<std::vector<std::uint32_t>> messages;
  while (readOffset != writeOffset) {
    ServiceHostMessage message;
    std::memcpy(&message, ring + readOffset, sizeof message);
    std::vector<std::uint32_t> words{message.type};
    // The length is in bytes and only whole words are taken: 8 gives two words after the type, and
    // 10 gives two as well.
    for (std::uint32_t i = 0; i < message.length / 4; ++i) {
      std::uint32_t word;
      std::memcpy(&word, message.payload + 4 * i, 4);
      words.push_back(word);
    }
    messages.push_back(words);
    // The step matches the default 64-byte slots. From the last slot at 4032 it reaches 4096, the
    // ring's size, and wraps to 0.
    readOffset = (readOffset + 64) % sizeof ring;
  }
  return messages;
}

}  // namespace wdm_test
