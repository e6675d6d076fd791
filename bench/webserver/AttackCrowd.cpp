#include "AttackCrowd.h"

namespace {

using platform::httpapi::testing::StalledClient;

// How soon a dropped client comes back, and how often a trickle may move on.
constexpr auto kTick = std::chrono::seconds(1);

}  // namespace

AttackCrowd::AttackCrowd(int port, std::vector<Kind> kinds) : port_(port), kinds_(std::move(kinds)) {
  for (const Kind& kind : kinds_) {
    for (int i = 0; i < kind.count; ++i) attackers_.push_back({nullptr, &kind});
  }
  for (Attacker& attacker : attackers_) Connect(attacker);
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
  attacker.client->SendWhatFits(attacker.kind->opening);
}

// Once a second: every client the server let go connects again, and each
// trickle that is due moves on.
void AttackCrowd::Keep() {
  long ticks = 0;
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kTick, [this] { return stopping_; })) {
    ++ticks;
    for (Attacker& attacker : attackers_) {
      if (!attacker.client->Connected() || attacker.client->PeerClosed()) {
        Connect(attacker);
        ++returns_;
      } else if (!attacker.kind->trickle.empty() && ticks % attacker.kind->every == 0) {
        attacker.client->SendWhatFits(attacker.kind->trickle);
      }
    }
  }
}
