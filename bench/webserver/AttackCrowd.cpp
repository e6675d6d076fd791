#include "AttackCrowd.h"

#include <chrono>

namespace {

using platform::httpapi::testing::StalledClient;

constexpr int kPipelinedRequests = 2000;
constexpr char kBodyByte[] = "j";
// The pace of the slow bodies, and how soon a dropped client comes back.
constexpr auto kBodyByteInterval = std::chrono::seconds(10);
constexpr auto kReturnInterval = std::chrono::seconds(1);

std::string Pipeline(const std::string& path) {
  std::string requests;
  for (int i = 0; i < kPipelinedRequests; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return requests;
}

}  // namespace

AttackCrowd::AttackCrowd(int port, int nonReaders, int slowBodies, const std::string& readPath,
                         const std::string& bodyPath)
    : port_(port),
      pipeline_(Pipeline(readPath)),
      bodyHead_("POST " + bodyPath +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 1000\r\n\r\n"),
      attackers_(nonReaders + slowBodies) {
  for (int i = 0; i < nonReaders + slowBodies; ++i) {
    attackers_[i].opening = i < nonReaders ? &pipeline_ : &bodyHead_;
    Connect(attackers_[i]);
  }
  keeper_ = std::thread([this] { Keep(); });
}

AttackCrowd::~AttackCrowd() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  keeper_.join();
}

int AttackCrowd::Returns() {
  std::lock_guard lock(mutex_);
  return returns_;
}

void AttackCrowd::Connect(Attacker& attacker) {
  attacker.client = std::make_unique<StalledClient>(port_);
  attacker.client->SendWhatFits(*attacker.opening);
}

// Once a second: every client the server let go connects again, and every
// 10 s each slow body moves on by a byte.
void AttackCrowd::Keep() {
  auto nextByte = std::chrono::steady_clock::now() + kBodyByteInterval;
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kReturnInterval, [this] { return stopping_; })) {
    const bool byteDue = std::chrono::steady_clock::now() >= nextByte;
    if (byteDue) nextByte += kBodyByteInterval;
    for (Attacker& attacker : attackers_) {
      if (!attacker.client->Connected() || attacker.client->PeerClosed()) {
        Connect(attacker);
        ++returns_;
      } else if (byteDue && attacker.opening == &bodyHead_) {
        attacker.client->SendWhatFits(kBodyByte);
      }
    }
  }
}
