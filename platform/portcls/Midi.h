#pragma once
// The MIDI port and miniport interfaces: a miniport makes a stream per open
// pin; a capture stream tells the port through its service group that bytes
// are waiting, and the port reads them; the port writes a render stream's
// bytes and retries what the stream did not take.

#include "platform/portcls/KernelStreaming.h"
#include "platform/portcls/PortClass.h"

// What a service group calls when its owner asks for service.
struct IServiceSink : IUnknown {
  virtual void RequestService() = 0;
};
using PSERVICESINK = IServiceSink*;

struct IServiceGroup : IServiceSink {
  virtual NTSTATUS AddMember(PSERVICESINK sink) = 0;
  virtual void RemoveMember(PSERVICESINK sink) = 0;
};
using PSERVICEGROUP = IServiceGroup*;

struct IPortMidi : IPort {
  // Services the group's members: the port reads the streams that asked.
  virtual void Notify(PSERVICEGROUP group) = 0;
};
using PPORTMIDI = IPortMidi*;

struct IMiniportMidiStream : IUnknown {
  virtual NTSTATUS SetFormat(PKSDATAFORMAT format) = 0;
  virtual NTSTATUS SetState(KSSTATE state) = 0;
  virtual NTSTATUS Read(PVOID buffer, ULONG length, PULONG bytesRead) = 0;
  virtual NTSTATUS Write(PVOID buffer, ULONG length, PULONG bytesWritten) = 0;
};
using PMINIPORTMIDISTREAM = IMiniportMidiStream*;

struct IMiniportMidi : IMiniport {
  virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) = 0;
  virtual NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                         ULONG outputLength, PVOID resultFormat, PULONG resultLength) = 0;
  virtual void Service() = 0;
  virtual NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pin,
                             BOOLEAN capture, PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup) = 0;
};
using PMINIPORTMIDI = IMiniportMidi*;

inline constexpr IID IID_IServiceSink = {0x22C6AC64, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE}};
inline constexpr IID IID_IServiceGroup = {0x22C6AC65, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE}};
inline constexpr IID IID_IPortMidi = {0xB4C90A40, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
inline constexpr IID IID_IMiniportMidi = {0xB4C90A41, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
inline constexpr IID IID_IMiniportMidiStream = {
    0xB4C90A42, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};

// A service group with no members; the caller owns the one reference.
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* group, PUNKNOWN outerUnknown);
