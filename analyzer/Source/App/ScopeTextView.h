#pragma once
// The grey label of the analysis windows and the setup panel.

#include "analyzer/graph/TextView.h"

class ScopeTextView : public TextView {
 public:
  ScopeTextView() {
    SetFontSize(10);
    SetColor(Color{0.66f, 0.66f, 0.66f, 1.0f});
  }
};
