#pragma once
// A graph pane drawn headless, read back by pixel.

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"

namespace scope_testing {

class RenderedPane {
 public:
  explicit RenderedPane(GraphPane& pane)
      : width_(static_cast<int>(pane.GetSize().width)),
        height_(static_cast<int>(pane.GetSize().height)),
        surface_(width_, height_) {
    Grandel::DrawingContext context;
    context.SetGraphics(surface_.graphics());
    pane.Draw(context);
  }

  // The names of the colours found in a column between two rows, each once:
  // W white, G the left trace's green, R the right trace's red, B blue.
  std::string ColoursIn(int column, int fromRow, int toRow) const {
    std::string found;
    for (int row = fromRow; row <= toRow; ++row) {
      const std::string name = NameOf(surface_.Pixel(column, row));
      if (!name.empty() && found.find(name) == std::string::npos) found += name;
    }
    return found;
  }

  // Pixels that are not the black background.
  int LitPixels() const {
    int lit = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) lit += (surface_.Pixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    }
    return lit;
  }

  Gdiplus::ARGB Pixel(int x, int y) const { return surface_.Pixel(x, y); }

  std::vector<Gdiplus::ARGB> Pixels() const {
    std::vector<Gdiplus::ARGB> pixels;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) pixels.push_back(surface_.Pixel(x, y));
    }
    return pixels;
  }

 private:
  // By hue, so that a line spread over two rows at half strength still
  // names its colour; faint pixels (the grid) name none.
  static std::string NameOf(Gdiplus::ARGB pixel) {
    const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    const float strongest = static_cast<float>(std::max({red, green, blue}));
    if (strongest < 100) return "";
    const float r = red / strongest, g = green / strongest, b = blue / strongest;
    if (r > 0.9f && g > 0.9f && b > 0.9f) return "W";
    if (g > 0.9f && r > 0.3f && r < 0.5f && b < 0.1f) return "G";
    if (r > 0.9f && g < 0.2f && b < 0.2f) return "R";
    if (b > 0.9f && r < 0.1f && g < 0.1f) return "B";
    return "";
  }

  int width_;
  int height_;
  Grandel::testing::TestSurface surface_;
};

}  // namespace scope_testing
