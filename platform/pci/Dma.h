#pragma once
// Bus-master DMA as drivers see it: an adapter per device description, common
// buffers, and scatter-gather lists of memory descriptor lists. Addresses are
// the bus's "physical" addresses, which the simulated devices read and write.

#include "platform/kernel/IoTypes.h"
#include "platform/kernel/UserMemory.h"

inline constexpr ULONG PAGE_SIZE = 4096;

struct SCATTER_GATHER_ELEMENT {
  PHYSICAL_ADDRESS Address;
  ULONG Length;
  ULONG_PTR Reserved;
};

struct SCATTER_GATHER_LIST {
  ULONG NumberOfElements;
  ULONG_PTR Reserved;
  SCATTER_GATHER_ELEMENT Elements[1];  // NumberOfElements of them
};
using PSCATTER_GATHER_LIST = SCATTER_GATHER_LIST*;

enum INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PCIBus = 5, PNPBus = 15 };
enum DMA_WIDTH { Width8Bits = 0, Width16Bits, Width32Bits };
enum DMA_SPEED { Compatible = 0 };

struct DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
};
using PDEVICE_DESCRIPTION = DEVICE_DESCRIPTION*;

struct DMA_ADAPTER;
using PDMA_ADAPTER = DMA_ADAPTER*;
using PDRIVER_LIST_CONTROL = void (*)(PDEVICE_OBJECT device, PIRP irp, PSCATTER_GATHER_LIST list, PVOID context);

struct DMA_OPERATIONS {
  ULONG Size;
  void (*PutDmaAdapter)(PDMA_ADAPTER adapter);
  PVOID (*AllocateCommonBuffer)(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS* logicalAddress,
                                BOOLEAN cacheEnabled);
  void (*FreeCommonBuffer)(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logicalAddress, PVOID virtualAddress,
                           BOOLEAN cacheEnabled);
  NTSTATUS (*GetScatterGatherList)(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL mdl, PVOID currentVa,
                                   ULONG length, PDRIVER_LIST_CONTROL executionRoutine, PVOID context,
                                   BOOLEAN writeToDevice);
  void (*PutScatterGatherList)(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN writeToDevice);
};

struct DMA_ADAPTER {
  USHORT Version;
  USHORT Size;
  DMA_OPERATIONS* DmaOperations;
};

// The adapter of a physical device the PCI bus created; null for other devices.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDevice, PDEVICE_DESCRIPTION description,
                             PULONG numberOfMapRegisters);

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
