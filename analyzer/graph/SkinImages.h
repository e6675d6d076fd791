#pragma once
// The small numbers by which the program names its PNG skin images, and the
// images behind them from the framework's image cache.

#include <cstdint>

#include "analyzer/framework/PngImage.h"

inline constexpr std::int32_t kSkinImageCount = 141;

// The images the program draws.
enum SkinImage : std::int32_t {
  kSkinBackgroundScope = 19,
  kSkinGrowBox = 58,
  kSkinMenuLong = 76,
  kSkinMenuTriangle = 78,
  kSkinNVEQTargets = 87,
  kSkinNVEQTargetsBold = 88,
  kSkinPauseButton = 93,
  kSkinTBCheckBox = 128,
  kSkinTriggerIndicator = 133,
};

// An index outside the table names no image: the empty name.
const char* skin_image_name(std::int32_t index);
// The cache keeps the image for the life of the process; an unknown name
// gives an image of size 0.
Grandel::PngImageWin* GetSkinImage(std::int32_t index);
