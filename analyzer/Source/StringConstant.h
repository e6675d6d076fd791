#pragma once
// A program-wide text constant made from an ASCII literal: a preference key or
// the default text of an undo label. It is constant-initialised (nothing runs
// before main) and its text is made on first use and never destroyed, so
// other statics and destructors running at exit may use it in any order.
// Declare each one constinit.

#include <mutex>

#include "analyzer/framework/UString.h"

class StringConstant {
 public:
  constexpr explicit StringConstant(const char* literal) : literal_(literal) {}
  StringConstant(const StringConstant&) = delete;
  StringConstant& operator=(const StringConstant&) = delete;

  // The literal with each byte widened to one UTF-16 code unit.
  const UString& Get() const;
  operator const UString&() const { return Get(); }
  const char* Literal() const { return literal_; }

 private:
  const char* literal_;
  mutable std::once_flag made_;
  mutable const UString* text_ = nullptr;
};
