#pragma once
// The user's language as Windows names it: a language identifier taken from
// the locale environment (LC_ALL, then LC_MESSAGES, then LANG, as the C
// library looks them up), and the ISO names of a locale.

#include "platform/base/WindowsTypes.h"

using LANGID = WORD;
using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x59;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x5A;

// English (United States), 0x0409, for an unset, "C", "POSIX" or unknown locale;
// a known language with an unknown country takes the language's first entry.
LANGID GetUserDefaultUILanguage();

// Writes the name with its terminating zero and answers the characters
// written. With `size` 0 answers the size needed. 0 on failure, with
// ERROR_INVALID_PARAMETER (unknown locale or kind) or ERROR_INSUFFICIENT_BUFFER
// (a three-letter language name does not fit 3 characters).
int GetLocaleInfoA(LCID locale, LCTYPE kind, PSTR data, int size);
