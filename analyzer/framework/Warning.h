#pragma once
// The program's warning box, never stacked.

#include "analyzer/framework/UString.h"

namespace Grandel {

// The box's answer, or 2 at once while another warning box is showing.
int ShowWarning(const UString& text, const UString& caption);

}  // namespace Grandel
