/*
 * Keeps the references and the filter description through which the port class uses a MIDI
 * miniport: the adapter must be attached before Init, and Init must succeed before GetDescription
 * and NotifyPort have any effect.
 */
#include "WDM/AdapterMiniport.h"

#include <utility>

#include "WDM/KSAdapter.h"

AdapterMiniport::~AdapterMiniport() {
  if (auto* port = std::exchange(fPort, nullptr)) port->Release();
  if (auto* adapter = std::exchange(fAdapter, nullptr)) adapter->Release();
}

NTSTATUS AdapterMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportMidi)) {
    *object = static_cast<IMiniportMidi*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS AdapterMiniport::Init(PUNKNOWN adapter, PRESOURCELIST, PPORT port) {
  if (!adapter || !fAdapter || !port) return STATUS_UNSUCCESSFUL;
  PVOID midiPort = nullptr;
  if (!NT_SUCCESS(port->QueryInterface(IID_IPortMidi, &midiPort))) return STATUS_UNSUCCESSFUL;
  // The reference from QueryInterface is kept here until the destructor or the next Init releases
  // it.
  if (auto* old = std::exchange(fPort, static_cast<IPortMidi*>(midiPort))) old->Release();
  BuildMidiFilterDescription(&fDescription, DescribesCapture());
  fDescribed = true;
  return STATUS_SUCCESS;
}

NTSTATUS AdapterMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  if (!description || !fDescribed) return STATUS_INVALID_PARAMETER;
  *description = &fDescription.filter;
  return STATUS_SUCCESS;
}

void AdapterMiniport::NotifyPort(PSERVICEGROUP group) {
  if (fPort) fPort->Notify(group);
}

void AdapterMiniport::AttachAdapter(KSAdapter* adapter) {
  // The new reference is taken before the old one is released, so attaching the same adapter again
  // cannot drop its last reference.
  if (adapter) adapter->AddRef();
  if (auto* old = std::exchange(fAdapter, adapter)) old->Release();
}
