/*
 * Brings the driver up under PortCls: the load routine sets the log switch and registers
 * AddDevice, which names the start routine, which in turn creates and initialises an adapter for
 * the device being started. Four kinds of IRP are offered to the service host first and fall
 * through to PortCls.
 */
#include "WDM/DriverEntry.h"

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelServiceHost.h"
#include "WDM/RegistryKey.h"

namespace {
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  SetRootPath(registryPath);
  RegistryKey* root = OpenRootKey();
  ULONG enableLog = 0;
  gDebugLogEnabled = (root && root->ReadDword(u"kEnableLog", &enableLog) && enableLog != 0) ? 1 : 0;
  QUVO_LOG("Tessaro Driver DriverEntry %s %s\n", kBuildDate, kBuildTime);
  InitializeServiceHostGlobals();
  NTSTATUS status = PcInitializeAdapterDriver(driver, registryPath, AddDevice);
  if (NT_SUCCESS(status)) {
    // PcInitializeAdapterDriver fills the dispatch table itself, so these entries must follow it
    // or they would be overwritten.
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchServiceHostIrp;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchServiceHostIrp;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchServiceHostIrp;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchServiceHostIrp;
  }
  delete root;
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  return PcAddAdapterDevice(driver, physicalDevice, StartQUVOAVBAdapter, kMaxSubdevices, 0);
}

NTSTATUS DispatchServiceHostIrp(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = DispatchToServiceHost(device, irp);
  // With any other status the IRP must not be touched again here.
  if (status != STATUS_NO_SUCH_DEVICE) return status;
  return PcDispatchIrp(device, irp);
}

NTSTATUS StartQUVOAVBAdapter(PDEVICE_OBJECT device, PIRP, PRESOURCELIST resources) {
  KSAdapter* adapter;
  NTSTATUS status = CreateKSAdapter(&adapter);
  if (!NT_SUCCESS(status)) return status;
  PVOID interface = nullptr;
  status = adapter->QueryInterface(IID_IKSAdapter, &interface);
  if (NT_SUCCESS(status)) {
    auto* ksAdapter = static_cast<PKSADAPTER>(interface);
    status = ksAdapter->InitQUVOAVB(device, resources);
    if (NT_SUCCESS(status)) status = PcRegisterAdapterPowerManagement(ksAdapter, device);
    ksAdapter->Release();
  }
  // Drops the reference from CreateKSAdapter, on success too; the one QueryInterface added is
  // released above.
  adapter->Release();
  return status;
}
