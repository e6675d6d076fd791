// Runs every input of the first interface and stops, again and again until
// SIGTERM: reads the engine's properties as a take does, runs 32 inputs and
// holds each run for 20 to 300 ms whatever the driver says meanwhile (a
// program that does not listen for the engine's changes). Prints how many
// runs started and how many periods came, and exits 0; 1 when no interface
// can be run.
//
// usage: run_loop SEED

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"

namespace {

constexpr std::int32_t kInputs = 32;

volatile std::sig_atomic_t gStop = 0;

void OnTerm(int) { gStop = 1; }

void CountPeriod(NetIOServiceClient*, void* periods, std::uint32_t) {
  ++*static_cast<std::atomic<std::uint64_t>*>(periods);
}

// Holds the run `milliseconds`, or until SIGTERM.
void Hold(int milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (!gStop && nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::signal(SIGTERM, OnTerm);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
  std::uniform_int_distribution<int> hold(20, 300);
  auto& channel = NetIOUserServiceHost::Instance();
  if (!channel.IsOpen() && !channel.Open()) return 1;
  const auto ids = channel.MatchServices(kDeviceServiceClassName);
  if (ids.empty()) return 1;
  auto client = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeASIO, nullptr, nullptr);
  void* buffer = nullptr;
  std::atomic<std::uint64_t> periods{0};
  if (!client->Open() || !client->CreateAudioBuffer(CountPeriod, &periods, &buffer)) return 1;
  unsigned long long runs = 0;
  while (!gStop) {
    AudioEngineProperties now{};
    if (client->GetAudioEngineProperties(&now) && client->SetRunChannels(kInputs, 0) &&
        client->SetAudioEngineProperty(kPropertyRunState, 1)) {
      ++runs;
    }
    Hold(hold(random));
    client->SetAudioEngineProperty(kPropertyRunState, 0);
  }
  client->Close();
  std::printf("%llu runs, %llu periods\n", runs, static_cast<unsigned long long>(periods.load()));
  return 0;
}
