#pragma once
// Language codes: two ISO 639 letters then two ISO 3166 letters ("enUS"), four
// zero bytes when unknown; and the stems of the resource folders named by them.

#include "analyzer/framework/UString.h"
#include "platform/win32/Locale.h"

namespace Grandel {

// Four zero bytes when the system does not know the locale, also for a
// language whose name has three letters.
void LanguageCodeFromLCID(LCID id, char out[4]);
// "en" for enUS; empty without two language letters.
UString LanguageFolderStem(const char code[4]);
// "en_US" for enUS, "en" without country letters; empty without language letters.
UString LocaleFolderStem(const char code[4]);

}  // namespace Grandel
