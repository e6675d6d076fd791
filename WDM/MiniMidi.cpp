/*
 * Creates a MIDI stream for each NewStream call and hands it the adapter's provider, so Setup must
 * have attached an adapter first.
 */
#include "WDM/MiniMidi.h"

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/MidiStream.h"

NTSTATUS CQuvoMidi::Create(CQuvoMidi** miniport) {
  *miniport = new CQuvoMidi;
  if (!*miniport) return STATUS_INSUFFICIENT_RESOURCES;
  (*miniport)->AddRef();
  return STATUS_SUCCESS;
}

void CQuvoMidi::Setup(KSAdapter* adapter, bool capture) {
  AttachAdapter(adapter);
  fCapture = capture;
}

NTSTATUS CQuvoMidi::NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE, ULONG, BOOLEAN capture,
                              PKSDATAFORMAT, PSERVICEGROUP* serviceGroup) {
  if (!stream || !serviceGroup) return STATUS_INVALID_PARAMETER;
  *stream = nullptr;
  auto* created = new CQuvoMidiStream(outerUnknown);
  if (!created) return STATUS_INSUFFICIENT_RESOURCES;
  created->NonDelegatingAddRef();
  // Without an adapter the provider is null and Init refuses it. The direction comes from the
  // capture argument, not from fCapture.
  NTSTATUS status = created->Init(this, capture != 0, Adapter() ? Adapter()->Provider() : nullptr, serviceGroup);
  if (!NT_SUCCESS(status)) {
    DebugLog("Failed to init new stream\n");
    // Gives up the reference taken above, so that the stream's destructor cleans up after a
    // partial Init.
    created->NonDelegatingRelease();
    return status;
  }
  *stream = created;
  return STATUS_SUCCESS;
}
