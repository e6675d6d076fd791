#include "analyzer/framework/RegionHandle.h"

namespace Grandel {
namespace {

RECT Truncated(const Rect& rect) {
  const LONG left = static_cast<LONG>(rect.Left());
  const LONG top = static_cast<LONG>(rect.Top());
  return {left, top, left + static_cast<LONG>(rect.Width()), top + static_cast<LONG>(rect.Height())};
}

}  // namespace

void RegionHandle::SetRect(const Rect& rect) {
  const RECT area = Truncated(rect);
  HRGN made = CreateRectRgn(area.left, area.top, area.right, area.bottom);
  CombineRgn(region_, made, nullptr, RGN_COPY);
  DeleteObject(made);
}

bool RegionHandle::Touches(const Rect& rect) const {
  const RECT area = Truncated(rect);
  return RectInRegion(region_, &area) != FALSE;
}

}  // namespace Grandel
