#pragma once
// The vocabulary of the tool windows' layout tables: where a control of the
// panel sits, in the panel's coordinates. Every window names its places in
// one table at the top of its file; the columns and sizes below are the same
// for all of them.

#include <optional>

#include "analyzer/framework/Geometry.h"

namespace panel_layout {

// A row's label and its field.
inline constexpr float kLabelColumn = 15;
inline constexpr float kFieldColumn = 52;
inline constexpr Size kMenuButtonSize{9, 7};
inline constexpr Size kPauseButtonSize{10, 10};

// A label with its field to the right; most rows put both on one line.
struct FieldRow {
  constexpr FieldRow(float y) : field(y), label(y) {}  // NOLINT: a row is named by its line
  constexpr FieldRow(float fieldY, float labelY) : field(fieldY), label(labelY) {}
  constexpr Point FieldAt() const { return {kFieldColumn, field}; }
  constexpr Point LabelAt() const { return {kLabelColumn, label}; }
  float field;
  float label;
};

// A pop-up menu's button and, for a menu that shows its current item, that text.
struct MenuPlace {
  Point button;
  std::optional<Point> current;
  constexpr Rect ButtonFrame() const { return {button.x, button.y, kMenuButtonSize.width, kMenuButtonSize.height}; }
};

// A check box and its clickable label.
struct CheckBoxPlace {
  Point box;
  Point label;
};

// Every window's first group starts alike: the "View" title, the view
// menu with its current item below it, the pause button at its top right.
inline constexpr Point kViewTitle{20, 0};
inline constexpr MenuPlace kViewMenu{{20, 18}, Point{30, 15}};
inline constexpr Rect kPauseButton{90, 2, kPauseButtonSize.width, kPauseButtonSize.height};

}  // namespace panel_layout
