#pragma once
// The test clock as the process clock, with the main thread's timers run as
// its message loop would run them.

#include "platform/clock/TestClock.h"
#include "platform/gui/Messages.h"
#include "platform/win32/Time.h"

namespace model_testing {

inline void PumpTimers() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// A start at which the framework's time is a whole second, so that the
// tests' steps add up exactly.
inline platform::Ticks WholeSecondStart() {
  constexpr platform::Ticks kSecond = platform::kTicksPerSecond;
  const auto base = static_cast<platform::Ticks>(platform::win32::SystemTimeOfMonotonic(0) % kSecond);
  return 100 * kSecond + (kSecond - base) % kSecond;
}

class OnTestClock {
 public:
  OnTestClock() { PumpTimers(); }
  void AdvanceMilliseconds(int milliseconds) {
    clock_.AdvanceMilliseconds(milliseconds);
    PumpTimers();
  }

 private:
  platform::TestClock clock_{WholeSecondStart()};
  platform::ScopedProcessClock useClock_{clock_};
};

}  // namespace model_testing

#include <filesystem>
#include <fstream>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace model_testing {

// A root whose English text table holds `entries` (key, text).
class Texts {
 public:
  explicit Texts(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
    const auto folder = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources";
    std::filesystem::create_directories(folder);
    std::ofstream table(folder / "LocalizableStrings.xml");
    table << "<?xml version=\"1.0\"?><resource_list><XSET name=\"LocalizableStrings\">";
    for (const auto& [key, text] : entries) table << "<TEXT name=\"" << key << "\">" << text << "</TEXT>";
    table << "</XSET></resource_list>";
    table.close();
    Grandel::ResourceLocator::Instance().Init();
    const char english[4] = {'e', 'n', 'U', 'S'};
    Grandel::ResourceLocator::Instance().SetLanguage(english);
  }
  ~Texts() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
  }

 private:
  platform::ScopedTestRoot root_;
};

}  // namespace model_testing
