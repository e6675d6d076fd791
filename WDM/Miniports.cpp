/*
 * Holds what the MIDI miniports share: a counted reference to the adapter, taken by AttachAdapter
 * and given up by DetachAdapter or the destructor, and the answer to interface queries.
 */
#include "WDM/Miniports.h"

#include "WDM/KSAdapter.h"

AdapterMiniport::~AdapterMiniport() { DetachAdapter(); }

NTSTATUS AdapterMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport)) {
    *object = static_cast<IMiniport*>(this);
    // This reference belongs to the caller.
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS AdapterMiniport::Init(PUNKNOWN, PRESOURCELIST, PPORT) { return STATUS_SUCCESS; }

void AdapterMiniport::AttachAdapter(KSAdapter* adapter) {
  DetachAdapter();
  fAdapter = adapter;
  if (fAdapter) fAdapter->AddRef();
}

void AdapterMiniport::DetachAdapter() {
  // fAdapter is cleared before the release, so a second detach does nothing.
  if (auto* adapter = std::exchange(fAdapter, nullptr)) adapter->Release();
}

void CQuvoMidi::Setup(KSAdapter* adapter, bool capture) {
  AttachAdapter(adapter);
  fCapture = capture;
}

void CQuvoMidiSync::Setup(KSAdapter* adapter) { AttachAdapter(adapter); }
