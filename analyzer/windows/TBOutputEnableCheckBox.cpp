/*
 * Gives the general button controller its skin image, equal sides and check box grid.
 */
#include "analyzer/windows/TBOutputEnableCheckBox.h"

#include "analyzer/graph/SkinImages.h"

namespace {

constexpr float kSide = 10.0f;

}  // namespace

TBOutputEnableCheckBox::TBOutputEnableCheckBox()
    : GeneralButtonController(GetSkinImage(kSkinTBCheckBox), kSide, kSide, CheckBoxGrid()) {}
