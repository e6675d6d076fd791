#pragma once
// The WaveRT port and miniport interfaces: the miniport describes its filter,
// negotiates formats and makes streams; a stream owns its cyclic buffer,
// steps through the kernel-streaming states and reports its position.

#include "platform/kernel/UserMemory.h"
#include "platform/portcls/KernelStreaming.h"
#include "platform/portcls/PortClass.h"

struct IMiniportWaveRTStream : IUnknown {
  virtual NTSTATUS SetFormat(PKSDATAFORMAT format) = 0;
  virtual NTSTATUS SetState(KSSTATE state) = 0;
  virtual NTSTATUS GetPosition(PKSAUDIO_POSITION position) = 0;
  virtual NTSTATUS AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offsetFromFirstPage,
                                       MEMORY_CACHING_TYPE* cacheType) = 0;
  virtual void FreeAudioBuffer(PMDL mdl, ULONG size) = 0;
  virtual void GetHWLatency(PKSRTAUDIO_HWLATENCY latency) = 0;
  virtual NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER reg) = 0;
  virtual NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER reg) = 0;
};
using PMINIPORTWAVERTSTREAM = IMiniportWaveRTStream*;

// What a stream of this stand-in may also offer, found by QueryInterface: how
// many of its periods the driver lost (its input never came, or its output
// reached the device after the device had played that part), counted since
// the stream was made; the port hands the count on to its client.
struct IMiniportWaveRTStreamLostPeriods : IUnknown {
  virtual ULONG LostPeriods() = 0;
};

// What the port hands a new stream; the streams here keep nothing of it.
struct IPortWaveRTStream : IUnknown {};
using PPORTWAVERTSTREAM = IPortWaveRTStream*;

struct IMiniportWaveRT : IMiniport {
  virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) = 0;
  virtual NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                         ULONG outputLength, PVOID resultFormat, PULONG resultLength) = 0;
  virtual NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin, BOOLEAN capture,
                             PKSDATAFORMAT format) = 0;
  virtual NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION description) = 0;
};
using PMINIPORTWAVERT = IMiniportWaveRT*;

inline constexpr IID IID_IMiniportWaveRT = {
    0x0F9FC4D6, 0x6061, 0x4F3C, {0xB1, 0xFC, 0x07, 0x5E, 0x35, 0xF7, 0x96, 0x0A}};
inline constexpr IID IID_IMiniportWaveRTStream = {
    0x000AC9AB, 0xFAAB, 0x4F3D, {0x94, 0x55, 0x6F, 0xF8, 0x30, 0x6A, 0x74, 0xA0}};
inline constexpr IID IID_IMiniportWaveRTStreamLostPeriods = {
    0x5D2C1E47, 0x8B36, 0x4F0A, {0x9E, 0x21, 0x6C, 0x3B, 0x70, 0xA4, 0xD8, 0x15}};
inline constexpr IID IID_IPortWaveRTStream = {
    0x1809CE5A, 0x64BC, 0x4E62, {0xBD, 0x7D, 0x95, 0xBC, 0xCA, 0x6C, 0x4E, 0x9C}};
