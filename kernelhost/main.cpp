// kernelhost: runs the kernel driver over the kernel stand-in with simulated
// interfaces plugged in, until Ctrl-C, SIGTERM or the "quit" control command.
//
//   kernelhost [--root DIR] [--plug MODEL|HWID [--serial SERIAL]]... [--plug none] [--ready-file PATH]
//              [--uid-base N] [--request-ms N]
//
// A root has one kernel host at a time: a second one on the same root exits
// with 3 and leaves the running one's files alone.
// Without --plug one USB interface is plugged. Once everything runs it prints
// "kernelhost ready root=<root>" and creates the ready file, if asked.

#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/identity/SerialNumber.h"
#include "kernelhost/ControlServer.h"
#include "kernelhost/EndpointServer.h"
#include "kernelhost/KernelHost.h"
#include "kernelhost/RootLock.h"
#include "platform/portcls/EndpointWire.h"
#include "platform/portcls/PortClass.h"
#include "platform/portcls/WaveRTPin.h"
#include "platform/root/SystemRoot.h"
#include "platform/win32/FreedMemoryReturn.h"
#include "tools/command-line/CommandLine.h"

namespace {

// How often the memory freed since goes back to the system.
constexpr std::chrono::seconds kFreedMemoryReturnInterval(10);

// An interface to plug at the start: a new one, or with `uid` the one of that serial number.
struct Plugged {
  std::string name;  // a model, a hardware identifier or "none"
  std::string uid;
};

struct Options {
  std::vector<Plugged> plug;
  std::string readyFile;
  unsigned uidBase = 0;
  std::chrono::milliseconds requestTime = kernelhost::SocketServer::kRequestTime;
};

const tools::CommandLine kCommandLine(
    "kernelhost",
    "usage: kernelhost [--root DIR] [--plug MODEL|HWID [--serial SERIAL]]... [--plug none] [--ready-file PATH]\n"
    "                  [--uid-base N] [--request-ms N]\n"
    "  models: usb, usb2, usb6 (USB, 32, 2 and 6 channels), pcie, pcie-nomidi (without MIDI);\n"
    "  or a hardware identifier such as USB\\VID_2B2B&PID_0101\n"
    "  --serial SERIAL: the interface plugged before it is the one of that serial number (16 letters or\n"
    "  digits), its identifier SERIAL in lower case; without, each has the next identifier of its bus\n"
    "  --uid-base N: PCI Express identifiers count up from N + 1 (kernel hosts of two computers differ)\n"
    "  --request-ms N: a socket client whose request has not come whole N ms (10000) after it connected\n"
    "  or was last answered is dropped; one that holds an open file or pin, after the request's first\n"
    "  byte; tests shorten it\n"
    "  exit codes: 0 stopped cleanly, 1 failed, 2 bad arguments, 3 the root is in use by another rig\n");

// Gives the interface of the --plug before it the serial number `serial`;
// empty when it can, else why not.
std::string TakeSerial(const std::string& serial, std::vector<Plugged>& plug) {
  if (plug.empty() || plug.back().name == "none") {
    return "--serial names the serial number of the interface a --plug before it plugs";
  }
  if (!plug.back().uid.empty()) return "--plug " + plug.back().name + " takes one --serial";
  const auto identifier = hardware::IdentifierOfSerial(serial);
  if (!identifier) return "a serial number is 16 letters or digits, not '" + serial + "'";
  for (const auto& other : plug) {
    if (other.uid == *identifier) return "the serial number " + serial + " is given to two interfaces";
  }
  plug.back().uid = *identifier;
  return "";
}

// Empty when the arguments are good; else what is wrong with them.
std::string Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (argument == "--root" && hasValue) {
      setenv(platform::kSystemRootVariable, argv[++i], 1);
    } else if (argument == "--plug" && hasValue) {
      options.plug.push_back({argv[++i], ""});
    } else if (argument == "--serial" && hasValue) {
      if (auto problem = TakeSerial(argv[++i], options.plug); !problem.empty()) return problem;
    } else if (argument == "--ready-file" && hasValue) {
      options.readyFile = argv[++i];
    } else if (argument == "--uid-base" && hasValue) {
      char* end = nullptr;
      const unsigned long base = std::strtoul(argv[++i], &end, 0);
      if (*end || base > 0xFFFF00u) return "--uid-base takes a number up to 16776960";
      options.uidBase = static_cast<unsigned>(base);
    } else if (argument == "--request-ms" && hasValue) {
      char* end = nullptr;
      const unsigned long milliseconds = std::strtoul(argv[++i], &end, 10);
      if (*end || milliseconds == 0 || milliseconds > 600000) return "--request-ms takes 1 to 600000";
      options.requestTime = std::chrono::milliseconds(milliseconds);
    } else {
      const bool takesValue = argument == "--root" || argument == "--plug" || argument == "--serial" ||
                              argument == "--ready-file" || argument == "--uid-base" || argument == "--request-ms";
      return takesValue ? argument + " needs a value" : "unknown option " + argument;
    }
  }
  if (options.plug.empty()) options.plug.push_back({"usb", ""});
  return "";
}

int RefuseRoot(const std::filesystem::path& root, const kernelhost::RootLock::Refusal& refusal) {
  if (refusal.error != EWOULDBLOCK) {
    std::fprintf(stderr, "kernelhost: cannot lock the root %s: %s\n", root.c_str(), std::strerror(refusal.error));
    return 1;
  }
  std::fprintf(stderr,
               "kernelhost: the root %s is in use by a running rig (kernel host pid %d); stop it first "
               "(Ctrl-C in its terminal, or kernelhost-ctl --root %s quit) or choose another root with --root\n",
               root.c_str(), static_cast<int>(refusal.holder), root.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.AnswerHelp(argc, argv)) return *ending;
  Options options;
  if (auto problem = Parse(argc, argv, options); !problem.empty()) return kCommandLine.Refuse(problem);
  // The memory of what clients were answered (a crowd reading a large
  // datastore) goes back once they have gone.
  const FreedMemoryReturn freedMemory(kFreedMemoryReturnInterval, [](long kilobytes) {
    std::printf("kernelhost: gave %ld KiB of freed memory back to the system\n", kilobytes);
    std::fflush(stdout);
  });
  // Every thread inherits the blocked stop signals; only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto root = platform::SystemRoot();
  kernelhost::RootLock::Refusal refusal;
  auto lock = kernelhost::RootLock::Take(root, &refusal);
  if (!lock) return RefuseRoot(root, refusal);
  std::printf("kernelhost: root %s\n", root.c_str());
  int exitCode = 0;
  {
    kernelhost::KernelHost host(options.uidBase, options.requestTime);
    NTSTATUS status;
    if (!host.Start(&status)) {
      std::fprintf(stderr, "kernelhost: the driver did not load (%08x)\n", static_cast<unsigned>(status));
      return 1;
    }
    std::printf("kernelhost: driver Tessaro loaded\n");
    // Endpoints come and go with interfaces and rates; each is announced, so
    // whoever runs the host can wait for one instead of asking again and again.
    platform::portcls::SetSubdeviceAnnouncer([](const std::u16string& name, bool registered) {
      std::printf("kernelhost: endpoint %s %s\n", hardware::Utf8(name).c_str(), registered ? "registered" : "went");
      std::fflush(stdout);
    });
    // A recorder that falls a whole buffer behind loses audio it never learns
    // the size of; said here too, for whoever watches the host.
    platform::portcls::SetOverrunAnnouncer([](const std::u16string& endpoint, std::uint32_t overruns) {
      std::printf("kernelhost: endpoint %s overrun %u\n", hardware::Utf8(endpoint).c_str(), overruns);
      std::fflush(stdout);
    });
    for (const auto& [name, uid] : options.plug) {
      if (name == "none") continue;
      auto identity = hardware::IdentityFor(name);
      if (!identity) {
        std::fprintf(stderr, "kernelhost: unknown interface '%s'\n", name.c_str());
        exitCode = 2;
        continue;
      }
      int slot = host.Plug(*identity, &status, 0, uid);
      if (slot < 0 && status == STATUS_OBJECT_NAME_COLLISION) {
        // An interface plugged before it took that identifier from its bus's count.
        std::fprintf(stderr, "kernelhost: %s did not start: an interface before it has the identifier %s\n",
                     name.c_str(), uid.c_str());
        exitCode = 1;
        continue;
      }
      if (slot < 0) {
        std::fprintf(stderr, "kernelhost: %s did not start (%08x)\n", name.c_str(), static_cast<unsigned>(status));
        exitCode = 1;
        continue;
      }
      std::printf("kernelhost: slot %d: %s (%s)\n", slot, hardware::Utf8(identity->hardwareId).c_str(),
                  identity->modelName.c_str());
    }
    kernelhost::ControlServer control(
        host, [] { kill(getpid(), SIGTERM); }, options.requestTime);
    if (!control.IsListening()) {
      std::fprintf(stderr, "kernelhost: cannot listen on %s\n", platform::KernelHostSocketPath().c_str());
      return 1;
    }
    std::printf("kernelhost: control socket %s (kernelhost-ctl --help lists the commands)\n",
                platform::KernelHostSocketPath().c_str());
    kernelhost::EndpointServer endpoints(host, options.requestTime);
    if (!endpoints.IsListening()) {
      std::fprintf(stderr, "kernelhost: cannot listen on %s\n", platform::portcls::endpoint::SocketPath().c_str());
      return 1;
    }
    std::printf("kernelhost ready root=%s\n", root.c_str());
    std::fflush(stdout);
    if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::printf("kernelhost: stopping\n");
    std::fflush(stdout);
  }
  platform::portcls::SetSubdeviceAnnouncer({});
  platform::portcls::SetOverrunAnnouncer({});
  std::printf("kernelhost: stopped\n");
  return exitCode;
}
