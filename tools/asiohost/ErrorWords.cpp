/*
 * Turns a driver's error code into one line of text through a single switch, keeping no state
 * between calls.
 */
#include "tools/asiohost/ErrorWords.h"

namespace asiohost {

std::string InWords(ASIOError error) {
  const char* words = "the driver failed";
  switch (error) {
    // Success has two codes, the second being what future() answers with; both read "done" and
    // differ only in the bracketed number.
    case ASE_OK:
    case ASE_SUCCESS:
      words = "done";
      break;
    case ASE_NotPresent:
      words = "no interface is there";
      break;
    case ASE_HWMalfunction:
      words = "the interface does not answer";
      break;
    case ASE_InvalidParameter:
      words = "a value the driver does not take";
      break;
    case ASE_InvalidMode:
      words = "not while the driver is in this state";
      break;
    case ASE_SPNotAdvancing:
      words = "the interface's sample position does not move";
      break;
    case ASE_NoClock:
      words = "the clock cannot run at that rate";
      break;
    case ASE_NoMemory:
      words = "not enough memory";
      break;
    // A code without a case keeps the general words set before the switch, so only its number
    // tells it apart.
    default:
      break;
  }
  return std::string(words) + " [" + std::to_string(error) + "]";
}

}  // namespace asiohost
