#include "analyzer/Source/StringConstant.h"

const UString& StringConstant::Get() const {
  // Kept to the end of the process on purpose: a destructor at exit may still
  // write a preference under this key.
  std::call_once(made_, [this] { text_ = new UString(literal_, UString::kLatin1); });
  return *text_;
}
