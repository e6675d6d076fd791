/*
 * Derives the user's Windows language identifier from the locale environment and turns identifiers
 * back into ISO names. Both directions read one constant table: GetUserDefaultUILanguage searches
 * it by language and country text, GetLocaleInfoA by number through FindLocale. No state is kept,
 * so a changed environment shows at the next call.
 */
#include "platform/win32/Locale.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/win32/Errors.h"

namespace {

struct LocaleName {
  LANGID id;
  const char* language;  // ISO 639
  const char* country;   // ISO 3166
};

// The languages a desktop user is likely to run in; the first entry of a
// language is its default.
constexpr LocaleName kLocales[] = {
    {0x0409, "en", "US"}, {0x0809, "en", "GB"}, {0x0C09, "en", "AU"},  {0x1009, "en", "CA"}, {0x0407, "de", "DE"},
    {0x0C07, "de", "AT"}, {0x0807, "de", "CH"}, {0x040C, "fr", "FR"},  {0x0C0C, "fr", "CA"}, {0x080C, "fr", "BE"},
    {0x100C, "fr", "CH"}, {0x0410, "it", "IT"}, {0x0C0A, "es", "ES"},  {0x080A, "es", "MX"}, {0x0413, "nl", "NL"},
    {0x0813, "nl", "BE"}, {0x0416, "pt", "BR"}, {0x0816, "pt", "PT"},  {0x041D, "sv", "SE"}, {0x0406, "da", "DK"},
    {0x0414, "nb", "NO"}, {0x040B, "fi", "FI"}, {0x0415, "pl", "PL"},  {0x0405, "cs", "CZ"}, {0x0419, "ru", "RU"},
    {0x0411, "ja", "JP"}, {0x0412, "ko", "KR"}, {0x0804, "zh", "CN"},  {0x0404, "zh", "TW"}, {0x041F, "tr", "TR"},
    {0x0408, "el", "GR"}, {0x040E, "hu", "HU"}, {0x0464, "fil", "PH"},
};

constexpr LANGID kEnglishUnitedStates = 0x0409;

// An empty variable counts as unset and the next one is tried. The view points into the
// environment's own storage, so it must be used before the environment changes.
std::string_view LocaleSetting() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) {
      return value;
    }
  }
  return {};
}

const LocaleName* FindLocale(LCID id) {
  for (const LocaleName& locale : kLocales) {
    // Only the low 16 bits hold the language: 0x00010407 finds the entry 0x0407.
    if (locale.id == (id & 0xFFFF)) {
      return &locale;
    }
  }
  return nullptr;
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  // "de_AT.UTF-8@euro": language, then country up to the codeset or modifier.
  std::string_view setting = LocaleSetting();
  setting = setting.substr(0, setting.find_first_of(".@"));
  const std::size_t underscore = setting.find('_');
  const std::string_view language = setting.substr(0, underscore);
  const std::string_view country =
      underscore == std::string_view::npos ? std::string_view() : setting.substr(underscore + 1);
  // "de_AT" matches exactly and gives 0x0C07; "de_LU" has no entry and falls back to the first
  // "de" one, 0x0407; "C" matches no language and gives 0x0409.
  const LocaleName* languageDefault = nullptr;
  for (const LocaleName& locale : kLocales) {
    if (language != locale.language) {
      continue;
    }
    if (country == locale.country) {
      return locale.id;
    }
    if (!languageDefault) {
      languageDefault = &locale;
    }
  }
  return languageDefault ? languageDefault->id : kEnglishUnitedStates;
}

int GetLocaleInfoA(LCID id, LCTYPE kind, PSTR data, int size) {
  const LocaleName* locale = FindLocale(id);
  // Null `data` is accepted only with `size` 0, the call that asks for the length.
  if (!locale || (kind != LOCALE_SISO639LANGNAME && kind != LOCALE_SISO3166CTRYNAME) || size < 0 ||
      (size > 0 && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* name = kind == LOCALE_SISO639LANGNAME ? locale->language : locale->country;
  // Counts the terminating zero: "de" needs 3, "fil" needs 4.
  const int needed = static_cast<int>(std::strlen(name)) + 1;
  if (size == 0) {
    return needed;
  }
  if (needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, name, static_cast<std::size_t>(needed));
  return needed;
}
