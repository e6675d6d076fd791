#pragma once
// A numeric field drawn as its light-blue value text alone, without
// background or frame: the scope window's measure fields.

#include "analyzer/graph/NumericField.h"

class NumericFieldBlue : public NumericField {
 public:
  void Draw(Grandel::DrawingContext& context) override;
};
