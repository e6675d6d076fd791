/*
 * Describes wave and MIDI endpoints as constant rows: wave has separate capture and render tables
 * for stereo and multi, while MIDI keeps both directions in one table.
 */
#pragma once
// The static tables of the endpoints the adapter installs.

#include "platform/portcls/Unknown.h"

struct WaveRTSubdeviceDescriptor {
  ULONG sampleRate;  // 0: any supported rate (stereo rows)
  PCWSTR name;
  GUID nameGuid;
  ULONG capture;  // 1 capture, 0 render
};

struct MidiSubdeviceDescriptor {
  PCWSTR name;
  ULONG capture;
};

// One count sizes both the capture and the render table. A definition with fewer rows still
// compiles, its remainder zeroed with null names.
inline constexpr ULONG kStereoPairCount = 24;
inline constexpr ULONG kMultiRateCount = 6;
inline constexpr ULONG kMidiDescriptorCount = 3;
inline constexpr ULONG kMidiInIndex = 0;
inline constexpr ULONG kMidiOutIndex = 1;
inline constexpr ULONG kSyncMidiInIndex = 2;

extern const WaveRTSubdeviceDescriptor kStereoCaptureDescriptors[kStereoPairCount];
extern const WaveRTSubdeviceDescriptor kStereoRenderDescriptors[kStereoPairCount];
extern const WaveRTSubdeviceDescriptor kMultiCaptureDescriptors[kMultiRateCount];
extern const WaveRTSubdeviceDescriptor kMultiRenderDescriptors[kMultiRateCount];
extern const MidiSubdeviceDescriptor kMidiDescriptors[kMidiDescriptorCount];
