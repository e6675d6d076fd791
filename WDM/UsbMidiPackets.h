#pragma once
// MIDI between the streams and the interface travels as USB-MIDI 1.0 event
// packets on cable 0. The decoder turns packets from the interface into MIDI
// bytes; the encoder is a table-driven parser of the byte stream that Windows
// writes, expanding running status and splitting System Exclusive messages.

#include <array>

#include "WDM/MidiByteQueue.h"

using UsbMidiPacket = std::array<UCHAR, 4>;

// MIDI bytes a packet with this code index number carries.
ULONG UsbMidiBytesForCin(UCHAR cin);

class UsbMidiEncoder {
 public:
  enum class Action : UCHAR {
    kStray,
    kIgnore,
    kStatus,
    kRunning,
    kCommon,
    kData,
    kSysexStart,
    kSysexData,
    kSysexEnd,
    kRealtime,
    kAbort,
    kDrop
  };
  struct Transition {
    Action action;
    bool completesPacket;
    UCHAR nextState;
  };
  static constexpr int kStateCount = 10;
  static constexpr UCHAR kInsideSysex = 9;

  UsbMidiEncoder();

  // Consumes bytes until a packet is ready or the input is used up; a ready
  // packet goes to `packet` and `packetReady` is set.
  int Encode(const UCHAR* bytes, int length, bool* packetReady, UsbMidiPacket* packet);
  UCHAR State() const { return fState; }

 private:
  enum class Step { kNext, kReady, kReadyAgain, kAgain };
  Step Feed(UCHAR byte, UsbMidiPacket* out);
  void ClearPacket();

  std::array<std::array<Transition, kStateCount>, 256> fTable{};
  UCHAR fState = 0;
  bool fInMessage = false;
  UCHAR fRunningStatus = 0;
  int fPosition = 1;
  UsbMidiPacket fPacket{};
};

inline int UsbMidiEncode(UsbMidiEncoder& encoder, const UCHAR* bytes, int length, bool* packetReady,
                         UsbMidiPacket* packet) {
  return encoder.Encode(bytes, length, packetReady, packet);
}

// Appends the MIDI bytes of every whole packet to the queue; returns how many
// were queued. A packet that does not fit is dropped whole and counted in
// `dropped` when given.
int UsbMidiDecode(const UCHAR* packets, ULONGLONG length, MidiByteQueue& queue, ULONG* dropped = nullptr);
