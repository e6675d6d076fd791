/*
 * Turns an error code into the key of its localised text and shows that text in a warning box; a
 * code without a case, such as 0 or 3, gets the "Unknown" key.
 */
#include "analyzer/Source/App/AppError.h"

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/Warning.h"

const char* AppErrorKey(std::int32_t code) {
  switch (code) {
    case 1:
      return "DriverNoDevices";
    case 2:
      return "FileError";
    case 4:
      return "WrongDriverVersion";
    case 5:
      return "NoDeviceFeatureError";
    default:
      return "Unknown";
  }
}

void ShowAppError(const CnslError& error) {
  Grandel::ShowWarning(Grandel::LocalizedString(AppErrorKey(error.code)), Grandel::LocalizedString("Quvo Audio"));
}
