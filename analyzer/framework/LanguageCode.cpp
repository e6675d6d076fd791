/*
 * Turns a Windows locale identifier into a four-letter code and cuts folder name stems out of such
 * codes.
 */
#include "analyzer/framework/LanguageCode.h"

#include <cstring>

namespace Grandel {

void LanguageCodeFromLCID(LCID id, char out[4]) {
  char language[3] = {};
  char country[3] = {};
  // The mask keeps the language identifier and drops the sort order. Each buffer holds two letters
  // and the closing zero, so a longer name makes the call fail.
  if (GetLocaleInfoA(id & 0xFFFF, LOCALE_SISO639LANGNAME, language, 3) == 0 ||
      GetLocaleInfoA(id & 0xFFFF, LOCALE_SISO3166CTRYNAME, country, 3) == 0) {
    std::memset(out, 0, 4);
    return;
  }
  out[0] = language[0];
  out[1] = language[1];
  out[2] = country[0];
  out[3] = country[0] ? country[1] : 0;
}

UString LanguageFolderStem(const char code[4]) {
  UString stem;
  if (code[0] && code[1]) {
    stem.Append(code, 2);
  }
  return stem;
}

UString LocaleFolderStem(const char code[4]) {
  UString stem = LanguageFolderStem(code);
  if (!stem.empty() && code[2] && code[3]) {
    stem += u'_';
    stem.Append(code + 2, 2);
  }
  return stem;
}

}  // namespace Grandel
