#pragma once
// The program's error record and the box that shows it.

#include <cstdint>

struct CnslError {
  const char* file;
  std::int32_t line;
  std::int32_t code;
};

// The localisation key of an error code's text.
const char* AppErrorKey(std::int32_t code);
// A warning box with the error's localised text under the localised "Quvo Audio".
void ShowAppError(const CnslError& error);
