#pragma once
// The tool windows' 10 × 10 check box: the ruler switch, the trigger's
// channel and slope boxes, the spectral window's options.

#include "analyzer/graph/GeneralButtonController.h"

class TBOutputEnableCheckBox : public GeneralButtonController {
 public:
  TBOutputEnableCheckBox();
};
