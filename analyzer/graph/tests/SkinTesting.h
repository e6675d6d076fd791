#pragma once
// Skin images for tests: a test root whose English resources hold strips of
// solid frames, each frame in a colour of its own so a drawn pixel tells
// which frame was cut out; the resource locator and image cache start over.

#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace graphtesting {

struct Band {
  int from, to;  // columns
  double r, g, b;
};

class TestSkins {
 public:
  TestSkins() { Restart(); }
  ~TestSkins() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetPngImageCacheForTesting();
  }
  TestSkins(const TestSkins&) = delete;
  TestSkins& operator=(const TestSkins&) = delete;

  // Opaque columns of colour; columns no band covers stay clear.
  void WriteStrip(const std::string& name, int width, int height, const std::vector<Band>& bands) {
    const std::filesystem::path file = Folder() / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    cairo_surface_t* strip = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(strip);
    for (const Band& band : bands) {
      cairo_set_source_rgb(cr, band.r, band.g, band.b);
      cairo_rectangle(cr, band.from, 0, band.to - band.from, height);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    EXPECT_EQ(cairo_surface_write_to_png(strip, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(strip);
    Restart();
  }

  std::filesystem::path Folder() const { return Grandel::testing::EnglishResources(root_.Path()); }

 private:
  void Restart() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetPngImageCacheForTesting();
    EXPECT_EQ(Grandel::ResourceLocator::Instance().Init(), 0);
    const char english[4] = {'e', 'n', 'U', 'S'};
    Grandel::ResourceLocator::Instance().SetLanguage(english);
  }

  platform::ScopedTestRoot root_;
};

}  // namespace graphtesting
