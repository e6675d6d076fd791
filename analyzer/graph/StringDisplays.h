#pragma once
// The texts of numeric fields, each formatted into a bounded narrow buffer
// and widened byte by byte.

#include "analyzer/graph/NumericFieldStrategies.h"

// The caller's printf format applied to value × scale, then the suffix. The
// format must hold exactly one floating conversion (and %% escapes); any
// other gives an empty text, so no text, translated or not, can make the
// formatter read arguments that are not there.
class GeneralStringDisplay : public StringDisplay {
 public:
  GeneralStringDisplay(const UString& format, const UString& suffix, double scale);
  UString FormatValue(NumericField* field, float value) override;

 private:
  std::string format_;
  bool formatUsable_;
  UString suffix_;
  double scale_;
};

class StringDisplayPercentage : public StringDisplay {
 public:
  UString FormatValue(NumericField* field, float value) override;
};

// A sign only above zero: "+0.250", "0.000", "-0.250".
class StringDisplaySignal : public StringDisplay {
 public:
  UString FormatValue(NumericField* field, float value) override;
};

// "2.00x" at or above 1, "1 / 20.0x" below; nothing below 0.001.
class StringDisplayZoom : public StringDisplay {
 public:
  UString FormatValue(NumericField* field, float value) override;
};

class StringDisplaySample : public StringDisplay {
 public:
  UString FormatValue(NumericField* field, float value) override;
};

// Seconds in the largest unit of s, ms, us and ns that keeps the number at
// or above 1, with the unit's localised text.
class StringDisplayTimeNumericField : public StringDisplay {
 public:
  UString FormatValue(NumericField* field, float value) override;
};

// Whether a printf format takes exactly one double and nothing else.
bool IsSingleFloatingFormat(const std::string& format);
