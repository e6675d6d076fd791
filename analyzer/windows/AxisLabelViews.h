#pragma once
// The text views of one axis's tick labels beside a tool window's plot: under
// it, 50 x 14, centred on their tick and set on a baseline 10 down; or left
// of it, 40 x 14 and right-aligned. Grey at size 11, not clickable. A view is
// made on the window the first time the axis has that many labels and kept
// after; the window places and shows them, and hides those past its labels.
// GUI thread only.

#include <cstddef>
#include <memory>
#include <vector>

#include "analyzer/framework/View.h"
#include "analyzer/graph/TextView.h"

class AxisLabelViews {
 public:
  enum class Edge { kBelow, kLeft };
  static constexpr Size kBelowSize{50, 14};
  static constexpr Size kLeftSize{40, 14};

  explicit AxisLabelViews(Edge edge) : edge_(edge) {}

  // The index-th view, made on `window` at its origin when there never were that many.
  TextView& At(Grandel::View& window, std::size_t index);
  void HideFrom(std::size_t first);

  Size LabelSize() const { return edge_ == Edge::kBelow ? kBelowSize : kLeftSize; }
  const std::vector<std::unique_ptr<TextView>>& Views() const { return views_; }

 private:
  Edge edge_;
  std::vector<std::unique_ptr<TextView>> views_;
};
