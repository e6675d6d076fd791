/*
 * Reads a run's debug output for fixed phrases and judges the counts against how often the machine
 * itself stalled. CountEngineRestarts fills an EngineRestarts from the text, and
 * UnexplainedRestarts weighs it against MachineStalls, where an empty answer means nothing is left
 * to explain. SwitchTheDriverLogOn comes before both: it sets the registry value under the root
 * before a kernel host starts there.
 */
#include "tests/EngineRestarts.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/registry/RegistryStore.h"

namespace tessaro_testing {
namespace {

// Every place `text` occurs, as the offset just past it.
template <typename Visit>
void ForEach(const std::string& output, const std::string& text, Visit visit) {
  // The search goes on behind each match, so matches never overlap. `text` must not be empty, as
  // it would be found at the same offset forever.
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
    visit(at + text.size());
  }
}

unsigned Occurrences(const std::string& output, const std::string& text) {
  unsigned count = 0;
  ForEach(output, text, [&](std::size_t) { ++count; });
  return count;
}

}  // namespace

std::string EngineRestarts::Describe() const {
  return std::to_string(restarts) + " restarts and " + std::to_string(resyncs) +
         " resynchronisations: " + std::to_string(chaseErrors) + " chase errors, " + std::to_string(syncFailures) +
         " failed synchronisations";
}

std::filesystem::path SwitchTheDriverLogOn(const std::filesystem::path& root) {
  platform::registry::RegistryStore store(root / "registry");
  constexpr char kServiceKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tessaro";
  const std::uint32_t on = 1;
  std::vector<std::byte> data(sizeof on);
  std::memcpy(data.data(), &on, sizeof on);
  store.CreateKey(kServiceKey);
  store.SetValue(kServiceKey, "kEnableLog", {platform::registry::kTypeDword, data});
  // Only the path is formed here; the caller hands it to the kernel host.
  return root / "kernelhost.log";
}

EngineRestarts CountEngineRestarts(const std::string& output) {
  EngineRestarts counted;
  const unsigned starts = Occurrences(output, "USBIOStream::Start at uFrame ");
  // Three starts are two restarts. With no start at all the count stays 0, where the unsigned
  // subtraction would wrap.
  counted.restarts = starts > 0 ? starts - 1 : 0;
  // One line can count twice: "chase error pc 99, synchronising again" is both a resynchronisation
  // and a chase error.
  counted.resyncs = Occurrences(output, "synchronising again");
  counted.chaseErrors = Occurrences(output, "chase error ");  // in a period or while synchronising
  counted.syncFailures = Occurrences(output, "BUFFER SYNC FAIL!");
  return counted;
}

std::string UnexplainedRestarts(const EngineRestarts& restarts, const MachineStalls& stalls) {
  std::string unexplained;
  auto add = [&](const std::string& what) { unexplained += (unexplained.empty() ? "" : "; ") + what; };
  // Only the numbers are compared, not the times: three chase errors pass with three late wakes
  // and are reported with two.
  if (restarts.chaseErrors > stalls.wakesLaterThan1ms) {
    add(std::to_string(restarts.chaseErrors) + " chase errors, but the machine woke only " +
        std::to_string(stalls.wakesLaterThan1ms) + " threads more than 1 ms late");
  }
  if (restarts.syncFailures > 0) add(std::to_string(restarts.syncFailures) + " failed synchronisations");
  // A restart has at least one cause.
  if (restarts.restarts > restarts.chaseErrors + restarts.syncFailures) {
    // Two restarts with one chase error and no failed synchronisation end here. More causes than
    // restarts are fine, since a chase error may end in a resynchronisation instead.
    add(std::to_string(restarts.restarts) + " restarts with fewer causes");
  }
  return unexplained;
}

}  // namespace tessaro_testing
