/*
 * Gives each field the same size and colours, with a text rectangle that covers the whole field.
 */
#include "analyzer/windows/AnalysisToolsNumericField.h"

#include "analyzer/windows/ToolColors.h"

namespace {

constexpr float kWidth = 50.0f;
constexpr float kHeight = 12.0f;

}  // namespace

AnalysisToolsNumericField::AnalysisToolsNumericField() {
  SetSize(kWidth, kHeight);
  SetTextRect({0, 0}, {kWidth, kHeight});
  SetTextColor(kFieldTextColor);
  SetBackgroundColor({0, 0, 0, 1});
}
