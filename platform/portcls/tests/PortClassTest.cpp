// Port class as an adapter driver relies on it: the start routine called with
// the started device's resources, ports that hold their miniport and adapter
// while registered, subdevices bounded by name and count, power changes handed
// to the adapter, and everything let go when the device is removed.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/portcls/PortClass.h"
#include "platform/portcls/WaveRT.h"

namespace {

using platform::kernel::testing::TestKernel;

// An identifier that stands for no port class, for the test of PcNewPort's refusal.
inline constexpr IID IID_Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The count starts at 1 for the test's own reference, so one holder makes it 2. Release never
// deletes, which lets a test read the count after everyone has let go.
template <typename Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }  // the test owns the object
  std::atomic<ULONG> references{1};
};

// A WaveRT miniport whose Init result and description the test chooses.
class Miniport final : public Counted<IMiniportWaveRT> {
 public:
  // All three identifiers yield the same pointer, so a test can compare what a port returns with
  // the miniport's own address. On a refusal the object pointer is left unwritten.
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IMiniport) && !IsEqualGUID(iid, IID_IMiniportWaveRT)) {
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IMiniportWaveRT*>(this);
    return STATUS_SUCCESS;
  }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override {
    *out = &description;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS NewStream(PMINIPORTWAVERTSTREAM*, PPORTWAVERTSTREAM, ULONG, BOOLEAN, PKSDATAFORMAT) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_NOT_IMPLEMENTED; }
  PCFILTER_DESCRIPTOR description{};
  // Keeps the adapter's pointer without a reference of its own, so the counts checked below come
  // from port class alone. A null list counts as no resources.
  NTSTATUS Init(PUNKNOWN adapterUnknown, PRESOURCELIST list, PPORT) override {
    adapter = adapterUnknown;
    resourceCount = list ? list->NumberOfEntries() : 0;
    return initStatus;
  }
  NTSTATUS initStatus = STATUS_SUCCESS;
  PUNKNOWN adapter = nullptr;
  ULONG resourceCount = 0;
};

// An adapter that manages its own power.
class Adapter final : public Counted<IAdapterPowerManagement> {
 public:
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IAdapterPowerManagement*>(this);
    return STATUS_SUCCESS;
  }
  void PowerChangeState(POWER_STATE state) override { powerStates.push_back(state.DeviceState); }
  NTSTATUS QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
  NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
  std::vector<DEVICE_POWER_STATE> powerStates;
};

// What the driver's start routine does and saw.
struct StartPlan {
  std::vector<std::u16string> names;  // one wave port registered under each
  // One result per name, in the same order, refusals included.
  std::vector<NTSTATUS> results;
  ULONG resourceCount = 0;
  PDEVICE_OBJECT device = nullptr;
  // The references PcNewPort gave; the fixture's destructor releases them, also for ports whose
  // registration was refused.
  std::vector<PPORT> ports;
};

// The driver's routines get no context argument, so the fixture passes its objects through these
// globals.
Miniport* gMiniport = nullptr;
Adapter* gAdapter = nullptr;
StartPlan* gPlan = nullptr;
// Two places, so a third accepted name is one too many.
constexpr ULONG kMaxObjects = 2;

// Runs inside Plug. The results of registration are recorded and not returned, so a refused name
// does not fail the start. Google Test's ASSERT macros need a void function, hence EXPECT.
NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources) {
  gPlan->device = device;
  gPlan->resourceCount = resources->NumberOfEntries();
  for (const auto& name : gPlan->names) {
    PPORT port = nullptr;
    EXPECT_EQ(PcNewPort(&port, CLSID_PortWaveRT), STATUS_SUCCESS);
    EXPECT_EQ(port->Init(device, irp, gMiniport, gAdapter, resources), STATUS_SUCCESS);
    gPlan->results.push_back(PcRegisterSubdevice(device, name.c_str(), port));
    gPlan->ports.push_back(port);
  }
  // Done even when no port is made, so a test of power changes needs no names.
  return PcRegisterAdapterPowerManagement(gAdapter, device);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  return PcAddAdapterDevice(driver, physical, StartDevice, kMaxObjects, 0);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddDevice);
}

class PortClass : public ::testing::Test {
 protected:
  // The globals are set before the driver is loaded, as its routines read them.
  PortClass() {
    gMiniport = &miniport_;
    gAdapter = &adapter_;
    gPlan = &plan_;
    EXPECT_EQ(kernel_.Runtime().Io().LoadDriver(u"\\Driver\\Adapter", Entry, u"\\Registry\\Adapter", &driver_),
              STATUS_SUCCESS);
  }
  // The device goes first, while the miniport and adapter still exist, then the test's port
  // references, then the driver. The globals are cleared last because the driver's routines use
  // them.
  ~PortClass() override {
    if (physical_) kernel_.Runtime().Pnp().Unplug(physical_);
    for (PPORT port : plan_.ports) port->Release();
    kernel_.Runtime().Io().UnloadDriver(driver_);
    gMiniport = nullptr;
    gAdapter = nullptr;
    gPlan = nullptr;
  }

  // The start routine runs during this call, so a test fills in plan_.names beforehand.
  void Plug() {
    CM_RESOURCE_LIST resources{2, {{3, 0x1000, 0x100}, {2, 5, 0}}};
    ASSERT_EQ(kernel_.Runtime().Pnp().Plug(u"PCI\\VEN_2B2B&DEV_0009", driver_, &resources, &physical_), STATUS_SUCCESS);
  }

  TestKernel kernel_;
  Miniport miniport_;
  Adapter adapter_;
  StartPlan plan_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT physical_ = nullptr;
};

TEST_F(PortClass, StartGetsTheResourcesAndPortsHoldTheirMiniportAndAdapter) {
  plan_.names = {u"Wave"};
  Plug();
  EXPECT_EQ(plan_.resourceCount, 2u);
  EXPECT_EQ(miniport_.resourceCount, 2u);
  EXPECT_EQ(miniport_.adapter, static_cast<PUNKNOWN>(&adapter_));
  auto subdevices = platform::portcls::RegisteredSubdevices(plan_.device);
  ASSERT_EQ(subdevices.size(), 1u);
  EXPECT_EQ(subdevices[0].name, u"Wave");
  EXPECT_EQ(platform::portcls::MiniportOf(subdevices[0].port), static_cast<PUNKNOWN>(&miniport_));
  EXPECT_TRUE(platform::portcls::IsPortOfClass(subdevices[0].port, CLSID_PortWaveRT));
  EXPECT_FALSE(platform::portcls::IsPortOfClass(subdevices[0].port, CLSID_PortMidi));
  // The test's own reference and the port's.
  EXPECT_EQ(miniport_.references, 2u);
  EXPECT_EQ(adapter_.references, 3u);  // the port and the power registration

  // Emptying physical_ keeps the destructor from unplugging the device a second time.
  kernel_.Runtime().Pnp().Unplug(std::exchange(physical_, nullptr));
  EXPECT_TRUE(platform::portcls::RegisteredSubdevices(plan_.device).empty());
  // The plan still holds its port reference here, so the port must let go of its miniport when the
  // device is removed, not when the port itself is destroyed.
  EXPECT_EQ(miniport_.references, 1u);
  EXPECT_EQ(adapter_.references, 1u);
}

TEST_F(PortClass, SubdevicesAreBoundedByNameAndCount) {
  plan_.names = {u"Wave", u"Wave", u"Midi", u"Topology"};
  Plug();
  // The first Wave takes one place. The second collides and takes none, so Midi still gets the
  // last of the two, and Topology finds them used up.
  EXPECT_EQ(plan_.results, (std::vector<NTSTATUS>{STATUS_SUCCESS, STATUS_OBJECT_NAME_COLLISION, STATUS_SUCCESS,
                                                  STATUS_INSUFFICIENT_RESOURCES}));
  std::vector<std::u16string> names;
  for (const auto& subdevice : platform::portcls::AllSubdeviceNames()) {
    names.push_back(subdevice.name);
    EXPECT_EQ(subdevice.interfaceNumber, platform::portcls::AdapterNumberOn(physical_));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Wave", u"Midi"}));
}

TEST_F(PortClass, AnUnregisteredSubdeviceLetsGoAtOnce) {
  plan_.names = {u"Wave"};
  Plug();
  PVOID unregister = nullptr;
  ASSERT_EQ(plan_.ports[0]->QueryInterface(IID_IUnregisterSubdevice, &unregister), STATUS_SUCCESS);
  auto* typed = static_cast<PUNREGISTERSUBDEVICE>(unregister);
  EXPECT_EQ(typed->UnregisterSubdevice(plan_.device, plan_.ports[0]), STATUS_SUCCESS);
  // Nothing is registered under this port any more, so repeating the call is an error.
  EXPECT_EQ(typed->UnregisterSubdevice(plan_.device, plan_.ports[0]), STATUS_INVALID_PARAMETER);
  typed->Release();
  EXPECT_TRUE(platform::portcls::RegisteredSubdevices(plan_.device).empty());
  EXPECT_EQ(miniport_.references, 1u);
}

TEST_F(PortClass, DevicePowerChangesReachTheAdapter) {
  // With no names planned there is no port, so the adapter is reached through its power
  // registration alone.
  Plug();
  ASSERT_EQ(kernel_.Runtime().Pnp().SetDevicePower(physical_, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(kernel_.Runtime().Pnp().SetDevicePower(physical_, PowerDeviceD0), STATUS_SUCCESS);
  // Compares the whole list, so the start itself must not have reported a power change.
  EXPECT_EQ(adapter_.powerStates, (std::vector<DEVICE_POWER_STATE>{PowerDeviceD3, PowerDeviceD0}));
}

TEST_F(PortClass, AMiniportThatRefusesInitIsNotHeld) {
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortMidi), STATUS_SUCCESS);
  miniport_.initStatus = STATUS_INSUFFICIENT_RESOURCES;
  // The port is set up with no device, request or resources, which is enough to see the miniport's
  // refusal returned unchanged.
  EXPECT_EQ(port->Init(nullptr, nullptr, &miniport_, &adapter_, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(platform::portcls::MiniportOf(port), nullptr);
  // Back at the test's own reference: whatever Init took while trying has been given back.
  EXPECT_EQ(miniport_.references, 1u);
  EXPECT_EQ(adapter_.references, 1u);
  port->Release();
}

TEST_F(PortClass, OnlyWaveAndMidiPortsAreMade) {
  // Starts out as a non-null value that is never used as a port, so the null check shows that
  // PcNewPort clears it on failure.
  PPORT port = reinterpret_cast<PPORT>(&miniport_);
  EXPECT_EQ(PcNewPort(&port, IID_Other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(port, nullptr);
}

TEST(FilterDescriptors, RegistrationRefusesCountsWithoutArraysAndConnectionsOutOfRange) {
  PCPIN_DESCRIPTOR pins[2]{};
  PCNODE_DESCRIPTOR node{};
  KSDATARANGE range{};
  range.FormatSize = sizeof range;
  PKSDATARANGE ranges[] = {&range};
  for (auto& pin : pins) {
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = ranges;
  }
  // The first runs from filter pin 0 to node 0, the second from node 0 to filter pin 1. Between
  // them they need the node and both pins, so taking away either one leaves a connection out of
  // range.
  PCCONNECTION_DESCRIPTOR connections[2] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};
  // Builds a fresh descriptor each time, so one case's damage does not reach the next. The pins,
  // node and connections are shared by all of them.
  auto sound = [&] {
    return PCFILTER_DESCRIPTOR{
        0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, pins, sizeof(PCNODE_DESCRIPTOR), 1, &node, 2, connections, 0, nullptr};
  };
  struct Case {
    const char* what;
    std::function<void(PCFILTER_DESCRIPTOR&)> spoil;
    NTSTATUS expected;
  };
  // The sound case comes first: it shows that the others fail for the one thing they change.
  const Case cases[] = {
      {"sound", [](PCFILTER_DESCRIPTOR&) {}, STATUS_SUCCESS},
      {"pins counted, none given", [](PCFILTER_DESCRIPTOR& d) { d.Pins = nullptr; }, STATUS_INVALID_PARAMETER},
      {"nodes counted, none given", [](PCFILTER_DESCRIPTOR& d) { d.Nodes = nullptr; }, STATUS_INVALID_PARAMETER},
      {"connections counted, none given", [](PCFILTER_DESCRIPTOR& d) { d.Connections = nullptr; },
       STATUS_INVALID_PARAMETER},
      {"pin size too small", [](PCFILTER_DESCRIPTOR& d) { d.PinSize = 88; }, STATUS_INVALID_PARAMETER},
      {"connection past the nodes",
       [](PCFILTER_DESCRIPTOR& d) {
         // The array goes along with the count, so the check for counted nodes without an array
         // has nothing to object to and only the connections to node 0 are wrong.
         d.NodeCount = 0;
         d.Nodes = nullptr;
       },
       STATUS_INVALID_PARAMETER},
      {"connection past the pins", [](PCFILTER_DESCRIPTOR& d) { d.PinCount = 1; }, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    PCFILTER_DESCRIPTOR description = sound();
    c.spoil(description);
    EXPECT_EQ(c.expected, platform::portcls::CheckFilterDescriptor(&description)) << c.what;
  }
  // This changes the shared pins, so it has to come after the table; before it, even the sound
  // case would be refused.
  pins[1].KsPinDescriptor.DataRanges = nullptr;
  PCFILTER_DESCRIPTOR rangeless = sound();
  EXPECT_EQ(STATUS_INVALID_PARAMETER, platform::portcls::CheckFilterDescriptor(&rangeless))
      << "ranges counted, none given";
}

}  // namespace
