#pragma once
// Documents made to hurt a reader that expands entities.

#include <string>

namespace Grandel::testing {

// The declaration and a document type whose entity "a11" expands to 1.6 TB
// (ten times ten, eleven levels deep), on lines 1 to 15; what follows stands
// on line 16 and may refer to "&a11;".
inline std::string ExpansionBombProlog() {
  std::string prolog = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a0 \"bombbombbombbomb\">\n";
  for (int level = 1; level < 12; ++level) {
    prolog += "<!ENTITY a" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) {
      prolog += "&a" + std::to_string(level - 1) + ";";
    }
    prolog += "\">\n";
  }
  return prolog + "]>\n";
}

}  // namespace Grandel::testing
