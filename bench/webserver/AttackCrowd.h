#pragma once
// Clients that hold a web server the way anyone on the network could: ones
// that pipeline requests and never read an answer (small receive buffers),
// and ones that announce a body and send a byte of it every 10 s. A client
// the server drops or turns away comes back within a second, so the crowd
// keeps its size for as long as it lives.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpapi/testing/StalledClient.h"

class AttackCrowd {
 public:
  // `readPath` is what the non-readers ask for, `bodyPath` where the slow
  // bodies go; both on 127.0.0.1:port.
  AttackCrowd(int port, int nonReaders, int slowBodies, const std::string& readPath, const std::string& bodyPath);
  ~AttackCrowd();
  AttackCrowd(const AttackCrowd&) = delete;
  AttackCrowd& operator=(const AttackCrowd&) = delete;

  // Clients that came back after the server dropped them, so far.
  int Returns();

 private:
  struct Attacker {
    std::unique_ptr<platform::httpapi::testing::StalledClient> client;
    const std::string* opening;  // what it sends first
  };
  void Connect(Attacker& attacker);
  void Keep();

  const int port_;
  const std::string pipeline_;
  const std::string bodyHead_;
  std::vector<Attacker> attackers_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  int returns_ = 0;
  std::thread keeper_;  // last: started when everything else exists
};
