#pragma once
// An owned GDI region.

#include "analyzer/framework/Geometry.h"
#include "platform/gui/gdiplus/Regions.h"

namespace Grandel {

class RegionHandle {
 public:
  RegionHandle() : region_(CreateRectRgn(0, 0, 0, 0)) {}
  ~RegionHandle() { DeleteObject(region_); }
  RegionHandle(const RegionHandle&) = delete;
  RegionHandle& operator=(const RegionHandle&) = delete;

  HRGN get() const { return region_; }
  // Replaces the region by the rectangle, normalised and truncated.
  void SetRect(const Rect& rect);
  void Add(HRGN other) { CombineRgn(region_, region_, other, RGN_OR); }
  void Clear() { CombineRgn(region_, region_, region_, RGN_DIFF); }
  bool Touches(const Rect& rect) const;

 private:
  HRGN region_;
};

}  // namespace Grandel
