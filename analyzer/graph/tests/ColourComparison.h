#pragma once
// How far a picture drawn by a style lies from the same picture stroked by
// the drawing context, over the pixels either of them lights.

#include <algorithm>
#include <cstdlib>

#include "analyzer/framework/tests/DrawingTesting.h"

namespace graphtesting {

struct ColourComparison {
  int largest = 0;     // the largest difference of a premultiplied component
  double average = 0;  // the mean largest difference over the pixels either lights
  double astray = 0;   // the share of those pixels that differ by more than an eighth
};

inline ColourComparison CompareColours(const Grandel::testing::TestSurface& ours,
                                       const Grandel::testing::TestSurface& theirs, int width, int height) {
  ColourComparison result;
  double total = 0;
  int either = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Gdiplus::ARGB a = ours.Pixel(x, y);
      const Gdiplus::ARGB b = theirs.Pixel(x, y);
      if (a == 0 && b == 0) continue;
      ++either;
      int largest = 0;
      for (int shift : {0, 8, 16, 24}) {
        const auto premultiplied = [shift](Gdiplus::ARGB c) {
          const int alpha = static_cast<int>(c >> 24);
          const int component = static_cast<int>((c >> shift) & 0xFF);
          return shift == 24 ? alpha : component * alpha / 255;
        };
        largest = std::max(largest, std::abs(premultiplied(a) - premultiplied(b)));
      }
      result.largest = std::max(result.largest, largest);
      total += largest;
      if (largest > 32) result.astray += 1;
    }
  }
  result.average = either == 0 ? 0 : total / either;
  result.astray = either == 0 ? 0 : result.astray / either;
  return result;
}

}  // namespace graphtesting
