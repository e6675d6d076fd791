#pragma once
// The numeric field of every tool window's control panel: light-blue text on
// black in a 50 × 12 field.

#include "analyzer/graph/NumericField.h"

class AnalysisToolsNumericField : public NumericField {
 public:
  AnalysisToolsNumericField();
};
