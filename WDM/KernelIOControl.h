#pragma once
// A control device of the driver: a named device with a symbolic link that
// user programs open, and the dispatch of their requests to the handlers.

#include "WDM/KString.h"
#include "platform/kernel/IoTypes.h"

class KernelIOControl : public PoolObject {
 public:
  KernelIOControl();
  virtual ~KernelIOControl();
  KernelIOControl(const KernelIOControl&) = delete;
  KernelIOControl& operator=(const KernelIOControl&) = delete;

  // Creates "\Device\<name>" and its link "\DosDevices\Global\<name>".
  virtual bool Open(PCWSTR deviceName, PDRIVER_OBJECT driver);
  virtual void Close();

  virtual void HandleCreate(PFILE_OBJECT file) = 0;
  virtual void HandleCleanup(PFILE_OBJECT file) = 0;
  virtual NTSTATUS HandleDeviceControl(PFILE_OBJECT file, ULONG request, PVOID record, ULONG recordLength) = 0;

  // Handles and completes an IRP of this control device; any other device's IRP
  // gives STATUS_NO_SUCH_DEVICE and is left for the caller to pass on.
  NTSTATUS FilterDispatchIo(PDEVICE_OBJECT device, PIRP irp);

  PDEVICE_OBJECT Device() const { return fDevice; }

 private:
  PDEVICE_OBJECT fDevice = nullptr;
  KString fDeviceName;
  KString fLinkName;
};
