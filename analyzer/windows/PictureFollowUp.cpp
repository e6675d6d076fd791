#include "analyzer/windows/PictureFollowUp.h"

namespace {

constexpr double kFrame = 1.0 / 60;

}  // namespace

PictureFollowUp::PictureFollowUp(std::function<void()> goOn) : goOn_(std::move(goOn)) { SetPeriod(kFrame); }

// The view it calls is going away.
PictureFollowUp::~PictureFollowUp() { Stop(); }

void PictureFollowUp::After(bool more) {
  if (more) {
    Start(true);
  } else {
    Stop();
  }
}

void PictureFollowUp::Fire() { goOn_(); }
