#pragma once
// The program's PNG images, found by short names ("BackgroundScope") among
// the resources, each loaded once and kept for the life of the process.

#include <map>
#include <memory>
#include <string>

#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UsesGdiPlus.h"

namespace Grandel {

class PngImage : public Noncopyable<void> {
 public:
  virtual ~PngImage() = default;
  virtual Rect GetBounds() const = 0;
  virtual float GetWidth() const = 0;
  virtual float GetHeight() const = 0;
};

class PngImageWin : public PngImage {
 public:
  // Loads "<name>.png" through the resource locator. A file that is missing
  // or cannot be decoded gives an image of size 0 with no GDI+ image.
  explicit PngImageWin(const char* name);

  Rect GetBounds() const override { return bounds_; }
  float GetWidth() const override { return bounds_.width; }
  float GetHeight() const override { return bounds_.height; }

  Gdiplus::GpImage* Handle() const { return image_.handle(); }

 private:
  Rect bounds_;
  GdiPlusImage image_;
};

class PngImageCache : public UsesGdiPlus {
 public:
  // The image of that name, loaded on the first request; a failed load is
  // kept like a good one and never retried. The cache owns the images.
  PngImageWin* GetImage(const char* name);

 private:
  // Keyed by the text, so a name that arrives in a reused buffer still finds
  // its own image.
  std::map<std::string, std::unique_ptr<PngImageWin>, std::less<>> images_;
};

// The process-wide cache's image of that name; the cache is made on first use
// and lives to the end of the process.
PngImageWin* GetPngImage(const char* name);

// Tests start over with an empty cache.
void ResetPngImageCacheForTesting();

}  // namespace Grandel
