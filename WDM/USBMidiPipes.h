#pragma once
// The MIDI side of a USB interface: the pipe information of its MIDI
// interface's two bulk endpoints, and the pipes on them while at least one
// MIDI input stream runs. Every packet that comes in goes to every running
// stream.

#include <vector>

#include "WDM/AudioEngineClient.h"
#include "WDM/USBInputBulkPipe.h"
#include "WDM/USBOutputBulkPipe.h"
#include "platform/kernel/SpinLock.h"

class USBMidiPipes {
 public:
  USBMidiPipes();
  ~USBMidiPipes() { Release(); }
  USBMidiPipes(const USBMidiPipes&) = delete;
  USBMidiPipes& operator=(const USBMidiPipes&) = delete;

  void SetLowerDevice(PDEVICE_OBJECT lowerDevice) { fLowerDevice = lowerDevice; }
  // The endpoints the MIDI interface's selection returned; none leaves MIDI unavailable.
  void SetEndpoints(const USBD_PIPE_INFORMATION& in, const USBD_PIPE_INFORMATION& out);
  bool IsAvailable() const { return fInInfo.PipeHandle && fOutInfo.PipeHandle; }

  // Adds a running input stream; the first one starts the pipes.
  bool Start(InputSink* sink);
  // Removes a stream; the last one stops the pipes.
  void Stop(InputSink* sink);
  // Sends one 4-byte event packet; false without a pipe or a free request.
  bool Write(const ULONG* packet, ULONG bytes);
  // Stops the pipes, whatever streams still run.
  void Release();

 private:
  static void DataCallback(PVOID owner, const UCHAR* data, ULONG length);

  PDEVICE_OBJECT fLowerDevice = nullptr;
  KSPIN_LOCK fLock = 0;
  // Every running MIDI input stream, however many programs opened one.
  std::vector<InputSink*> fSinks;
  USBD_PIPE_INFORMATION fInInfo{};
  USBD_PIPE_INFORMATION fOutInfo{};
  USBInputBulkPipe* fIn = nullptr;
  USBOutputBulkPipe* fOut = nullptr;
};
