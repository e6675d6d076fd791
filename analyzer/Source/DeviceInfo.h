#pragma once
// The entry of one device (or of one capture driver), copied by value.

#include <cstdint>

#include "analyzer/framework/UString.h"

struct DeviceInfo {
  UString name;
  UString uid;
  std::int32_t index = -1;
  std::int32_t kind = 0;
};
