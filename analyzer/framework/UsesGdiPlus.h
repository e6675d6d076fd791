#pragma once
// Keeps GDI+ started for as long as the object that derives from it lives.

#include "platform/base/WindowsTypes.h"

namespace Grandel {

class UsesGdiPlus {
 public:
  UsesGdiPlus();
  virtual ~UsesGdiPlus();
  UsesGdiPlus(const UsesGdiPlus&) = delete;
  UsesGdiPlus& operator=(const UsesGdiPlus&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace Grandel
