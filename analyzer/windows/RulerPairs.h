#pragma once
// The four rulers of a scope view in two pairs, ruler 1 with ruler 3 and
// ruler 2 with ruler 4: the scope view puts rulers 1 and 2 on its upper pane
// and 3 and 4 on its lower one, the XY view all four on its one pane. A
// dragged ruler takes its partner along, and the window hears the span
// between rulers 1 and 2.

#include <array>
#include <cstddef>

#include "analyzer/windows/RulerControlPoint.h"
#include "analyzer/windows/ScopeViewReports.h"

class RulerPairs {
 public:
  static constexpr std::size_t kCount = 4;

  // Makes the rulers, each owned by its pane's handle list: shown, within
  // -44100..44100 samples at level 0, rulers 1 and 3 at -1000 and rulers 2
  // and 4 at +1000, telling the listener of drags. Nothing is reported yet.
  void Create(GraphPane* firstPane, GraphPane* secondPane, GraphControlPointListener* listener);
  bool Complete() const;

  // Rulers 1 and 2 (and their partners) to the two places, keeping their
  // order: the one on the right goes to high. Tells nobody.
  void Place(float low, float high);
  void Show(bool shown);
  // The partner of a dragged ruler follows it; then the readout, when there
  // is one, hears the span of rulers 1 and 2, smaller first. A handle that
  // is not one of the rulers changes nothing.
  void Follow(GraphControlPoint* moved, ScopeRulerReadout* readout);

  // 0-based: rulers 1 to 4.
  RulerControlPoint* Ruler(std::size_t index) const { return rulers_[index]; }

 private:
  std::array<RulerControlPoint*, kCount> rulers_{};
};
