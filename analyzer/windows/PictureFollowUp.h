#pragma once
// A line picture in the making goes on between blocks of the capture: a view
// builds it a part at each block, and blocks come 15 a second while frames
// come 60. A frame after the view last looked at its picture, when no block
// came meanwhile, it looks again.

#include <functional>

#include "analyzer/Source/FunctionTimer.h"

class PictureFollowUp final : public FunctionTimer {
 public:
  // `goOn` is what the view does at a block but take new data.
  explicit PictureFollowUp(std::function<void()> goOn);

  // The view looked at its picture now: when `more` is to come, it goes on a
  // frame from now, unless a block comes first; else it waits for a block.
  void After(bool more);
};
