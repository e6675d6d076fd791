#pragma once
// One value axis of a graph pane: maps a value to a unit position, 0 at the
// minimum and 1 at the maximum, linearly or by decades. On a log axis every
// value between -1 and 1 sits where 1 does, and negative values mirror
// positive ones.

struct GraphAxis {
  float min = 0.0f;
  float max = 1.0f;
  double offset = -0.0;
  double scale = 1.0;
  bool log = false;

  void SetMinimum(float minimum);
  void SetMaximum(float maximum);
  void SetLog(bool logarithmic);
  float Normalize(float value) const;
  // The value at a unit position; always positive on a log axis.
  float Denormalize(float unit) const;
  bool operator==(const GraphAxis&) const = default;

 private:
  void Recompute();
};
