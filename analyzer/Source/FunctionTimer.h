#pragma once
// A framework timer that runs a function on the GUI thread when it fires,
// for an owner whose timer is not what the owner is.

#include <functional>
#include <utility>

#include "analyzer/framework/Timer.h"

class FunctionTimer : public Grandel::Timer {
 public:
  explicit FunctionTimer(std::function<void()> fired) : fired_(std::move(fired)) {}
  ~FunctionTimer() override { Stop(); }
  void Fire() override { fired_(); }

 private:
  std::function<void()> fired_;
};
