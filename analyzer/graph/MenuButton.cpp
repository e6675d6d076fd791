/*
 * Shows one skin image at the origin of a momentary, 9 by 7 button.
 */
#include "analyzer/graph/MenuButton.h"

#include "analyzer/graph/SkinImages.h"

MenuButton::MenuButton(std::int32_t) : image(GetSkinImage(kSkinMenuTriangle)) {
  momentary = true;
  SetSize(9, 7);
}

void MenuButton::Draw(Grandel::DrawingContext& context) { context.DrawImage(*image, {0, 0}); }
