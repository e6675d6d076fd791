#pragma once
// The strategies a numeric field delegates to: its text, its drag and its
// wheel steps. A window may lend itself as the display or the warper.

#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/UString.h"

class NumericField;

class StringDisplay {
 public:
  virtual ~StringDisplay() = default;
  virtual UString FormatValue(NumericField* field, float value) = 0;
};

// Movement is in pixels: right and up raise the value.
class MouseTrackWarper {
 public:
  virtual ~MouseTrackWarper() = default;
  virtual float WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum, float maximum) = 0;
};

class Incrementor {
 public:
  virtual ~Incrementor() = default;
  virtual float Increment(float value) = 0;
  virtual float Decrement(float value) = 0;
};
