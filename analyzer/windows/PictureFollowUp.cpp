/*
 * Wraps a timer with a fixed one-frame period, which each look at the picture starts or stops.
 */
#include "analyzer/windows/PictureFollowUp.h"

namespace {

constexpr double kFrame = 1.0 / 60;

}  // namespace

PictureFollowUp::PictureFollowUp(std::function<void()> goOn) : FunctionTimer(std::move(goOn)) { SetPeriod(kFrame); }

void PictureFollowUp::After(bool more) {
  if (more) {
    Start(true);
  } else {
    Stop();
  }
}
