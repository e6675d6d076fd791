#pragma once
// One axis's group of a tool window's panel: the title ("Horizontal" or
// "Vertical"), the menu of its two modes (zoom and position, or minimum and
// maximum), four fields in two rows of which one pair shows at a time, the
// rows' labels, and the link that makes a zoom typed with Shift held zoom the
// other axis too. The group is its fields' client: it hands each accepted
// value to what the window does with it.
//
// The rows: horizontal, zoom / minimum above and position / maximum below;
// vertical, zoom / maximum above and position / minimum below. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "analyzer/graph/NumericField.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/PanelMenu.h"

// How an axis group looks before its first mode: its rows named as the mode
// `namedAs` (0 zoom and position, 1 minimum and maximum) names them, and shown
// or not. It stays so under a mode the menu lacks.
struct AxisGroupFirstLook {
  std::int32_t namedAs = 0;
  bool shown = true;
};

class AxisGroup final : public NumericFieldClient {
 public:
  enum class Direction { kHorizontal, kVertical };
  // The modes, as the menu's items.
  static constexpr std::int32_t kZoomOffset = 0;
  static constexpr std::int32_t kMinMax = 1;
  static constexpr std::int32_t kShiftKey = 0x200;

  // What the window does with a field's new value; false refuses it. Then,
  // taken or not, `afterEach` when given.
  struct Actions {
    std::function<bool(float)> zoom;
    std::function<bool(float)> position;
    std::function<bool(float)> minimum;
    std::function<bool(float)> maximum;
    std::function<void()> afterEach = {};
  };

  using FirstLook = AxisGroupFirstLook;

  explicit AxisGroup(Direction direction) : direction_(direction) {}
  AxisGroup(const AxisGroup&) = delete;
  AxisGroup& operator=(const AxisGroup&) = delete;

  // The group on `panel` from `top` down: the title at (20, top), the menu's
  // triangle at (90, top + 3), the rows at top + 12 and top + 26. Then the
  // current mode and the menu filled. A menu that hides its selection is
  // filled anew on every mode.
  void Attach(Grandel::View& panel, float top, Actions actions, FirstLook look = {}, bool hideSelection = false);
  // Shows the mode's row pair and names the rows; other modes change nothing but the number.
  void SetMode(std::int32_t mode);
  std::int32_t Mode() const { return menu_.mode; }
  // A zoom typed here with Shift held is typed into `other` too.
  void LinkZoomOnShift(AxisGroup& other) { linked_ = &other; }

  bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) override;

  PanelMenu& Menu() { return menu_; }
  const PanelMenu& Menu() const { return menu_; }
  AnalysisToolsNumericField& Zoom() { return zoom_; }
  AnalysisToolsNumericField& Position() { return position_; }
  AnalysisToolsNumericField& Minimum() { return minimum_; }
  AnalysisToolsNumericField& Maximum() { return maximum_; }
  const AnalysisToolsNumericField& Zoom() const { return zoom_; }
  const AnalysisToolsNumericField& Position() const { return position_; }
  const AnalysisToolsNumericField& Minimum() const { return minimum_; }
  const AnalysisToolsNumericField& Maximum() const { return maximum_; }
  const TextView* Title() const { return title_.get(); }
  const TextView* UpperLabel() const { return upperLabel_.get(); }
  const TextView* LowerLabel() const { return lowerLabel_.get(); }
  // The lower row's field of zoom and position, where the group's outline ends.
  const Grandel::View& Lowest() const { return position_; }

 private:
  void ShowRows(std::int32_t rows, bool shown);
  bool Take(NumericField* field, float value, std::int32_t modifiers);

  Direction direction_;
  PanelMenu menu_;
  bool refillOnMode_ = false;
  std::unique_ptr<TextView> title_;
  AnalysisToolsNumericField zoom_;
  AnalysisToolsNumericField position_;
  AnalysisToolsNumericField minimum_;
  AnalysisToolsNumericField maximum_;
  std::unique_ptr<TextView> upperLabel_;
  std::unique_ptr<TextView> lowerLabel_;
  Actions actions_;
  AxisGroup* linked_ = nullptr;
};
