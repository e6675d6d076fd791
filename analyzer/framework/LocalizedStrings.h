#pragma once
// The user-interface texts in the user's language, from the item-tree table
// "LocalizableStrings.xml" that the resource locator finds; read once.

#include "analyzer/framework/UString.h"

namespace Grandel {

// The key's text; the key itself when the table lacks it; empty without a
// table. A table that cannot be read raises its error at the first lookup
// only; later lookups answer as without a table.
UString LocalizedStringForKey(const UString& key);
// The ASCII key widened byte by byte.
UString LocalizedString(const char* key);

// Tests start over with the table unread.
void ResetLocalizedStringsForTesting();

}  // namespace Grandel
