#include "testing/EngineRestarts.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/registry/RegistryStore.h"

namespace tessaro_testing {
namespace {

// Every place `text` occurs, as the offset just past it.
template <typename Visit>
void ForEach(const std::string& output, const std::string& text, Visit visit) {
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
    visit(at + text.size());
  }
}

unsigned Occurrences(const std::string& output, const std::string& text) {
  unsigned count = 0;
  ForEach(output, text, [&](std::size_t) { ++count; });
  return count;
}

// The number that follows `label` in `line`; none when `label` is not there.
std::optional<long long> NumberAfter(const std::string& line, const std::string& label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* begin = line.c_str() + at + label.size();
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin) return std::nullopt;
  return number;
}

constexpr std::int64_t kNsPerCounterTick = 100;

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
  return root / "kernelhost.log";
}

EngineRestarts CountEngineRestarts(const std::string& output) {
  EngineRestarts counted;
  const unsigned starts = Occurrences(output, "USBIOStream::Start at uFrame ");
  counted.restarts = starts > 0 ? starts - 1 : 0;
  counted.resyncs = Occurrences(output, "synchronising again");
  counted.chaseErrors = Occurrences(output, "chase error ");  // in a period or while synchronising
  counted.syncFailures = Occurrences(output, "BUFFER SYNC FAIL!");
  return counted;
}

std::vector<ChaseError> ChaseErrorsIn(const std::string& debugOutput) {
  std::vector<ChaseError> errors;
  // The error the engine has not synchronised again after yet, or has just
  // synchronised after (its next line may say how many periods that lost).
  ChaseError* open = nullptr;
  std::istringstream lines(debugOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("chase error") != std::string::npos || line.find("chase fell behind") != std::string::npos) {
      ChaseError& added = errors.emplace_back();
      if (const auto pc = NumberAfter(line, " pc ")) added.atNs = *pc * kNsPerCounterTick;
      // Taken up again where the line says so; else the chain ended and the stream starts anew.
      added.restart = line.find("synchronising again") == std::string::npos;
      open = &added;
      continue;
    }
    if (!open) continue;
    if (open->resumedNs) {
      if (line.find("periods passed over") != std::string::npos) {
        open->periodsPassedOver = unsigned(NumberAfter(line, "").value_or(0));
      }
      open = nullptr;
    } else if (line.find("0 length packet") != std::string::npos) {
      // The first of a request's empty packets has a line of its own, the rest "<n> more ..." in one.
      const auto more = NumberAfter(line, "");
      open->emptyInputPackets += line.find(" more 0 length packets") != std::string::npos && more ? unsigned(*more) : 1;
    } else if (line.rfind("sync out ", 0) == 0) {
      // "sync out <pass start> (<us> us to the pass, ...": the engine ran from then.
      const auto passStart = NumberAfter(line, "sync out ");
      const auto toPass = NumberAfter(line, "(");
      if (passStart && toPass) open->resumedNs = (*passStart - *toPass * 10) * kNsPerCounterTick;
      if (!open->resumedNs) open = nullptr;
    } else if (line.find("USBAudioEngine StopAudio") != std::string::npos) {
      open = nullptr;
    }
  }
  return errors;
}

std::string UnexplainedRestarts(const EngineRestarts& restarts, const MachineStalls& stalls) {
  std::string unexplained;
  auto add = [&](const std::string& what) { unexplained += (unexplained.empty() ? "" : "; ") + what; };
  if (restarts.chaseErrors > stalls.wakesLaterThan1ms) {
    add(std::to_string(restarts.chaseErrors) + " chase errors, but the machine woke only " +
        std::to_string(stalls.wakesLaterThan1ms) + " threads more than 1 ms late");
  }
  if (restarts.syncFailures > 0) add(std::to_string(restarts.syncFailures) + " failed synchronisations");
  // A restart has at least one cause.
  if (restarts.restarts > restarts.chaseErrors + restarts.syncFailures) {
    add(std::to_string(restarts.restarts) + " restarts with fewer causes");
  }
  return unexplained;
}

}  // namespace tessaro_testing
