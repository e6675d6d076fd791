#pragma once
// The colours the tool windows' small controls share.

#include "analyzer/framework/Geometry.h"

// Field texts and rulers.
inline constexpr Color kFieldTextColor{0.43f, 0.82f, 1.0f, 1.0f};
