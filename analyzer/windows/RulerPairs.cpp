/*
 * Creates four rulers on one or two panes and keeps them in pairs that share a position. Create
 * has to run first: until all four pointers are set, Place and Follow do nothing. Place moves both
 * pairs on request, while Follow starts from a ruler already moved and brings its partner to it.
 */
#include "analyzer/windows/RulerPairs.h"

#include <algorithm>

#include "analyzer/graph/GraphPane.h"

namespace {

constexpr float kReach = 44100.0f;
constexpr float kFirstPlace = -1000.0f;
constexpr float kSecondPlace = 1000.0f;
// Rulers 1 and 2 pair with the rulers this far on.
constexpr std::size_t kPartnerOffset = 2;

}  // namespace

void RulerPairs::Create(GraphPane* firstPane, GraphPane* secondPane, GraphControlPointListener* listener) {
  for (std::size_t i = 0; i < kCount; ++i) {
    GraphPane* pane = i < kPartnerOffset ? firstPane : secondPane;
    auto* ruler = new RulerControlPoint(pane);
    pane->AppendControlPoint(ruler);
    ruler->xMin = -kReach;
    ruler->xMax = kReach;
    ruler->yMin = 0.0f;
    ruler->yMax = 0.0f;
    ruler->SetVisible(true);
    ruler->SetPosition(i % kPartnerOffset == 0 ? kFirstPlace : kSecondPlace, 0.0f);
    ruler->SetListener(listener);
    rulers_[i] = ruler;
  }
}

bool RulerPairs::Complete() const {
  return std::all_of(rulers_.begin(), rulers_.end(), [](const RulerControlPoint* ruler) { return ruler != nullptr; });
}

void RulerPairs::Place(float low, float high) {
  if (!Complete()) return;
  // With both at one place the test fails, so ruler 1 goes to high.
  const bool inOrder = rulers_[1]->x > rulers_[0]->x;
  const float first = inOrder ? low : high;
  const float second = inOrder ? high : low;
  for (std::size_t i = 0; i < kCount; ++i) rulers_[i]->SetX(i % kPartnerOffset == 0 ? first : second);
}

void RulerPairs::Show(bool shown) {
  for (RulerControlPoint* ruler : rulers_) {
    if (ruler != nullptr && ruler->visible != shown) ruler->SetVisible(shown);
  }
}

void RulerPairs::Follow(GraphControlPoint* moved, ScopeRulerReadout* readout) {
  if (!Complete()) return;
  const auto found = std::find(rulers_.begin(), rulers_.end(), moved);
  if (found == rulers_.end()) return;
  const auto index = static_cast<std::size_t>(found - rulers_.begin());
  // Stepping on by two, modulo four, works from either end: index 1 gives 3, and index 3 gives 5 %
  // 4 = 1.
  RulerControlPoint* partner = rulers_[(index + kPartnerOffset) % kCount];
  // SetPosition and not MoveTo, which would tell the listener again for the partner.
  partner->SetPosition(moved->x, partner->y);
  if (readout == nullptr) return;
  const float a = rulers_[0]->x, b = rulers_[1]->x;
  readout->RulersChanged(std::min(a, b), std::max(a, b));
}
