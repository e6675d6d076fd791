/*
 * Loads PNG resources by name and hands out pointers to images held in one cache, which is created
 * on the first request.
 */
#include "analyzer/framework/PngImage.h"

#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/UString.h"

namespace Grandel {
namespace {

std::unique_ptr<PngImageCache>& TheCache() {
  static std::unique_ptr<PngImageCache> cache;
  return cache;
}

}  // namespace

PngImageWin::PngImageWin(const char* name) {
  const UString wideName(name, UString::kLatin1);
  const FilePath file = ResourceLocator::Instance().FindFile(wideName, u"png");
  const UString path = file.ToString();
  image_.Track(Gdiplus::GdipLoadImageFromFile(path.c_str(), image_.out()));
  UINT width = 0;
  UINT height = 0;
  // Without a loaded image these calls fail, and the bounds come out as 0 by 0.
  if (image_.Track(Gdiplus::GdipGetImageWidth(image_.handle(), &width)) != Gdiplus::Ok) width = 0;
  if (image_.Track(Gdiplus::GdipGetImageHeight(image_.handle(), &height)) != Gdiplus::Ok) height = 0;
  bounds_ = {0, 0, static_cast<float>(width), static_cast<float>(height)};
}

PngImageWin* PngImageCache::GetImage(const char* name) {
  auto found = images_.find(std::string_view(name));
  if (found == images_.end()) {
    // The map holds pointers, so images already handed out stay where they are when others are
    // added.
    found = images_.emplace(name, std::make_unique<PngImageWin>(name)).first;
  }
  return found->second.get();
}

PngImageWin* GetPngImage(const char* name) {
  std::unique_ptr<PngImageCache>& cache = TheCache();
  if (!cache) cache = std::make_unique<PngImageCache>();
  return cache->GetImage(name);
}

// Destroys the cached images, so pointers obtained earlier must not be used afterwards.
void ResetPngImageCacheForTesting() { TheCache().reset(); }

}  // namespace Grandel
