#pragma once
// Clients that hold a web server the way anyone on the network could: ones
// that pipeline requests and never read an answer (small receive buffers),
// ones that announce a body and send a little of it now and then, and ones
// that hold a long poll and ask again once answered. A client the server
// drops, turns away or answers comes back within a second, so the crowd keeps
// its size for as long as it lives.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpapi/testing/StalledClient.h"

class AttackCrowd {
 public:
  // So many clients, each sending `opening` on every connection and then
  // `trickle` every `every` seconds (none when empty) until it is let go.
  struct Kind {
    int count;
    std::string opening;
    std::string trickle;
    int every = 1;
  };

  // Clients of the kinds on 127.0.0.1:port.
  AttackCrowd(int port, std::vector<Kind> kinds);
  ~AttackCrowd();
  AttackCrowd(const AttackCrowd&) = delete;
  AttackCrowd& operator=(const AttackCrowd&) = delete;

  // Clients that came back after the server dropped them, so far.
  int Returns();

 private:
  struct Attacker {
    std::unique_ptr<platform::httpapi::testing::StalledClient> client;
    const Kind* kind;
  };
  void Connect(Attacker& attacker);
  void Keep();

  const int port_;
  const std::vector<Kind> kinds_;
  std::vector<Attacker> attackers_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  int returns_ = 0;
  std::thread keeper_;  // last: started when everything else exists
};
