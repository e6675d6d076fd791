#pragma once
// The kernel host's control socket, <root>/kernelhost.sock (mode 0600): one
// text command per line, one answer. Each connection is served on a thread of
// its own, so a client that connects and says nothing holds up no other; one
// that waits between commands holds its place only for the time for a request.
//   plug <model or hardware id> [--serial <serial>] [--network <port>]
//                                -> "ok <slot>" | "error <text>": an interface with a serial number
//                                   is the one with that identifier, back in its slot if it was plugged
//                                   before; without one a new interface
//   unplug <slot>                -> "ok" | "error <text>"
//   list                         -> "<slot>\t<identifier>\t<model name>\t<bus>\t<hardware id>" lines,
//                                   then "end"
//   endpoints                    -> "<slot>\t<subdevice name>" lines (slot 0: the interface is going),
//                                   then "end"
//   pool                         -> the driver's outstanding pool memory, "'<tag>'\t<allocations>\t<bytes>"
//                                   lines, then "end"
//   firmware                     -> "<slot>\t<identifier>\t<model name>\t<running|update mode>\t<version>"
//                                   lines, then "end"
//   http-fault <slot> <kind> <at packet> [<delay ms>]
//                                -> "ok" | "error <text>": a fault in the next HTTP answer of a
//                                   PCI Express interface; kinds: checksum, gap, duplicate, abort,
//                                   silence, dribble
//   usb-fault <slot> <kind> [<count>]
//                                -> "ok" | "error <text>": a fault of a USB interface, or of any
//                                   interface's USB update mode (now, or once it enters it)
//   source <slot> <input> sine <hz> <level> | <input> noise <level> | <input> loopback <output> | <input> silence
//                                -> "ok" | "error <text>": the signal of an input of a PCI Express interface
//   quit                         -> "ok", and the host stops

#include <filesystem>
#include <functional>
#include <istream>
#include <string>

#include "kernelhost/KernelHost.h"
#include "kernelhost/SocketServer.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/root/KernelHostSocket.h"

namespace kernelhost {

class ControlServer {
 public:
  ControlServer(KernelHost& host, std::function<void()> quit,
                std::chrono::milliseconds requestTime = SocketServer::kRequestTime);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool IsListening() const { return server_.IsListening(); }
  // The answer to one command line.
  std::string Execute(const std::string& line);

 private:
  void ServeLines(SocketServer::Session& session);
  std::string Plug(const std::string& modelOrHardwareId, std::istream& options);
  std::string EndpointListing();
  std::string PoolReport();
  std::string InterfaceListing();
  std::string InjectHttpFault(const std::string& slotText, std::istream& words);
  std::string InjectUsbFault(const std::string& slotText, std::istream& words);
  // A command that hands the rest of its line to one slot.
  using SlotLineCommand = bool (KernelHost::*)(int slot, const std::string& line, std::string* error);
  std::string ApplyToSlot(const std::string& slotText, std::istream& words, SlotLineCommand command);
  // "rate <slot>" alone: "ok " and the interface's clock as KernelHost::DescribeClock says it.
  std::string ClockAnswer(const std::string& slotText);
  std::string SetFirmwareKey(const std::string& path);
  std::string FirmwareReport();

  KernelHost& host_;
  std::function<void()> quit_;
  // Last: its connections end before what they use goes.
  SocketServer server_;
};

}  // namespace kernelhost
