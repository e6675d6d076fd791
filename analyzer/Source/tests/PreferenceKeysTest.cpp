// Every preference key written and read back with its type, and the
// constants' lifetime.

#include <gtest/gtest.h>

#include <set>

#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/Source/UndoNames.h"
#include "analyzer/framework/Preference.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

using PreferenceKeyTable::AllKeys;
using PreferenceKeyTable::KeyType;

const UString kGroup(u"com_quvo_driver_ghost_Engine:1234567890");

TEST(PreferenceKeys, EveryKeyIsWrittenAndReadBackWithItsType) {
  platform::ScopedTestRoot root;
  Grandel::Preference::ResetForTesting();
  {
    Grandel::Preference preference(kGroup);
    int n = 0;
    for (const auto& entry : AllKeys()) {
      if (entry.type == KeyType::kInteger) {
        preference.SetInt(entry.key, 1000 + n);
      } else {
        preference.SetFloat(entry.key, 0.5f + float(n));
      }
      ++n;
    }
  }
  Grandel::Preference::ResetForTesting();  // read from the file again
  Grandel::Preference preference(kGroup);
  int n = 0;
  for (const auto& entry : AllKeys()) {
    std::int32_t integer = -1;
    float real = -1.0f;
    if (entry.type == KeyType::kInteger) {
      EXPECT_TRUE(preference.GetInt(entry.key, integer)) << entry.key.Literal();
      EXPECT_EQ(integer, 1000 + n) << entry.key.Literal();
      EXPECT_FALSE(preference.GetFloat(entry.key, real)) << entry.key.Literal() << " is not a DBLE";
    } else {
      EXPECT_TRUE(preference.GetFloat(entry.key, real)) << entry.key.Literal();
      EXPECT_EQ(real, 0.5f + float(n)) << entry.key.Literal();
      EXPECT_FALSE(preference.GetInt(entry.key, integer)) << entry.key.Literal() << " is not a SINT";
    }
    ++n;
  }
  Grandel::Preference::ResetForTesting();
}

TEST(PreferenceKeys, TheTableHoldsEachLiteralOnceAsItsText) {
  std::set<std::string> literals;
  for (const auto& entry : AllKeys()) {
    EXPECT_TRUE(literals.insert(entry.key.Literal()).second) << entry.key.Literal();
    EXPECT_EQ(entry.key.Get(), UString(entry.key.Literal(), UString::kLatin1));
  }
  EXPECT_EQ(literals.size(), 77u);
  EXPECT_EQ(PreferenceKeyTable::kSpectralWinShowFFT.Get(), UString(u"SpectralWinShowFFT"));
  EXPECT_EQ(UndoNameTable::kSetTalkbackAttenuationLevel.Get(), UString(u"Set Talkback Att. Level"));
  // One text per constant, made once.
  EXPECT_EQ(&PreferenceKeyTable::kScopeXMin.Get(), &PreferenceKeyTable::kScopeXMin.Get());
}

// Read while the program's statics are being made, in whatever order the
// translation units come: the key is already whole.
const bool kKeyWholeDuringStaticInitialisation =
    PreferenceKeyTable::kScopeTriggerHoldoff.Get() == UString(u"ScopeTriggerHoldoff");

TEST(PreferenceKeys, AKeyIsUsableWhileStaticsAreMade) { EXPECT_TRUE(kKeyWholeDuringStaticInitialisation); }

// A static destroyed at exit writes under a key: the key outlives it, whatever
// the order in which the two were first used.
struct WritesAtExit {
  ~WritesAtExit() {
    const UString& key = PreferenceKeyTable::kSetupWindowTop;
    if (key != UString(u"SetupWindowTop")) std::abort();
  }
};

TEST(PreferenceKeys, AKeyIsUsableByDestructorsRunningAtExit) {
  static WritesAtExit writer;
  EXPECT_EQ(PreferenceKeyTable::kSetupWindowTop.Get(), UString(u"SetupWindowTop"));
}

}  // namespace
