/*
 * Asks the kernel host for the clock of one slot and weighs it against an engine's rate.
 * WhyOffTheClock calls ReadInterfaceClock and drops its problem text, so a clock that cannot be
 * read gives an empty answer, the same as a clock that agrees.
 */
#include "tools/common/InterfaceClock.h"

#include <sstream>

#include "tools/command-line/KernelHostControl.h"
#include "tools/command-line/RigCheck.h"
#include "tools/common/SettingsService.h"

namespace tools {

std::optional<InterfaceClock> ReadInterfaceClock(int slot, std::string* problem) {
  if (slot <= 0) {
    *problem = "the interface is in no slot the kernel host lists";
    return std::nullopt;
  }
  const auto answer = AskKernelHost("rate " + std::to_string(slot), false);
  if (!answer) {
    *problem = WhyNoRig();
    // WhyNoRig may find nothing wrong, and the caller still needs a reason to print.
    if (problem->empty()) *problem = "the kernel host does not answer";
    return std::nullopt;
  }
  std::istringstream words(*answer);
  std::string ok;
  InterfaceClock clock;
  // The answer must read "ok", set rate, running rate, pass, in that order; a word that is no
  // number fails the read. Only the first line of a bad answer is quoted.
  if (!(words >> ok >> clock.setRate >> clock.runningRate >> clock.pass) || ok != "ok") {
    *problem = "the kernel host did not say the clock of slot " + std::to_string(slot) + ": " +
               answer->substr(0, answer->find('\n'));
    return std::nullopt;
  }
  return clock;
}

std::string AnotherProgramSet(std::int32_t rate) {
  return "another program set the rate to " + std::to_string(rate) + " Hz";
}

std::string WhyOffTheClock(int slot, std::int32_t engineRate, bool runningPass) {
  std::string problem;
  const auto clock = ReadInterfaceClock(slot, &problem);
  if (!clock) return "";
  // With the clock set to 44100, its pass running at 48000 and the engine at 48000, the running
  // take passes, but one that starts the audio anew is refused.
  const std::int32_t clockRate = runningPass ? clock->runningRate : clock->setRate;
  // A running rate of 0 means no pass runs, so there is nothing to compare.
  if (clockRate == 0 || clockRate == engineRate) return "";
  const std::string clockHz = std::to_string(clockRate) + " Hz";
  const std::string why = SettingsServiceRuns()
                              ? "the settings service has not set the engine to the clock's rate"
                              : "no settings service (TessaroService; the rig starts it) runs on this rig to set the "
                                "engine to it (kernelhost-ctl rate " +
                                    std::to_string(slot) + " " + std::to_string(clockRate) + " sets both)";
  return "the interface's clock runs at " + clockHz + " and its engine at " + std::to_string(engineRate) +
         " Hz, so its audio would be taken for " + std::to_string(engineRate) + " Hz; " + why;
}

}  // namespace tools
