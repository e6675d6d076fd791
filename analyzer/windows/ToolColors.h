#pragma once
// The colours the tool windows share.

#include "analyzer/framework/Geometry.h"

// Field texts and rulers.
inline constexpr Color kFieldTextColor{0.43f, 0.82f, 1.0f, 1.0f};

// The left and right input where both share one view (traces, meters, curves).
inline constexpr Color kSharedLeftColor{0.4f, 1.0f, 0.0f, 1.0f};
inline constexpr Color kSharedRightColor{1.0f, 0.1f, 0.1f, 1.0f};
