/*
 * Converts rectangles with fractional edges into whole-pixel GDI regions, rounding outwards.
 */
#include "analyzer/framework/RegionHandle.h"

#include <cmath>

namespace Grandel {

RECT OuterRect(const Rect& rect) {
  return {static_cast<LONG>(std::floor(rect.Left())), static_cast<LONG>(std::floor(rect.Top())),
          static_cast<LONG>(std::ceil(rect.Left() + rect.Width())),
          static_cast<LONG>(std::ceil(rect.Top() + rect.Height()))};
}

void RegionHandle::SetRect(const Rect& rect) {
  const RECT area = OuterRect(rect);
  HRGN made = CreateRectRgn(area.left, area.top, area.right, area.bottom);
  // RGN_COPY overwrites the existing region, so a handle obtained earlier through get() stays
  // valid.
  CombineRgn(region_, made, nullptr, RGN_COPY);
  DeleteObject(made);
}

}  // namespace Grandel
