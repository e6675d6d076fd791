#pragma once
// An owned GDI region.

#include "analyzer/framework/Geometry.h"
#include "platform/gui/gdiplus/Regions.h"

namespace Grandel {

// The pixels a rectangle touches at all: a view whose edges fall inside
// pixels still draws into them.
RECT OuterRect(const Rect& rect);

class RegionHandle {
 public:
  RegionHandle() : region_(CreateRectRgn(0, 0, 0, 0)) {}
  ~RegionHandle() { DeleteObject(region_); }
  RegionHandle(const RegionHandle&) = delete;
  RegionHandle& operator=(const RegionHandle&) = delete;

  HRGN get() const { return region_; }
  // Replaces the region by the pixels the rectangle touches.
  void SetRect(const Rect& rect);
  void Add(HRGN other) { CombineRgn(region_, region_, other, RGN_OR); }
  void Clear() { CombineRgn(region_, region_, region_, RGN_DIFF); }

 private:
  HRGN region_;
};

}  // namespace Grandel
