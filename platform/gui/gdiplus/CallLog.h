#pragma once
// How often the layer's costly entry points ran (font creation, image loads,
// image draws), so tests can tell which road a caller took.

#include <string_view>

namespace Gdiplus {

void CountCall(std::string_view entry);
int CallCount(std::string_view entry);
void ResetCallCounts();

}  // namespace Gdiplus
