// The ghost device's table, its lookups and its registration with the
// application's undo list.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/ValueKinds.h"
#include "analyzer/Source/tests/ModelTesting.h"

namespace {

// Every device in these tests is built from this one description, and GetName and GetUID are
// expected to return its first two fields unchanged.
const DeviceInfo kGhost{u"Sonoptic", u"com_quvo_driver_ghost_Engine:1234567890", -1, 0};

class GhostDevice : public ::testing::Test {
 protected:
  // Keys without a translation are their own text.
  model_testing::Texts texts_{};
  // Declared after texts_, so the texts are in place before the device builds its labels and are
  // still there while it is torn down.
  DeviceGhost ghost_{kGhost};
};

TEST_F(GhostDevice, GlobalToolStateValues) {
  // Parameters 2 and 6 have no global value, and the lookup answers null for them instead of
  // failing.
  EXPECT_EQ(ghost_.GetGlobalValue(2), nullptr);
  EXPECT_EQ(ghost_.GetGlobalValue(6), nullptr);
  for (std::int32_t param : {5, 16, 17, 3, 1, 10, 15}) {
    ASSERT_NE(ghost_.GetGlobalValue(param), nullptr) << param;
    // A global value's ID is kind 6 with both indices zero and the parameter last, so the lookup
    // and the ID have to agree on the parameter.
    EXPECT_EQ(ghost_.GetGlobalValue(param)->GetID(), MakeValueID(6, 0, 0, param)) << param;
  }
  EXPECT_EQ(ghost_.GetGlobalValue(5)->GetRaw(), 0.0f);
  EXPECT_NE(dynamic_cast<ValuePreemptive*>(ghost_.GetGlobalValue(16)), nullptr);
  EXPECT_EQ(ghost_.GetGlobalValue(16)->GetLabel(), UString(u"Set Scope Input"));
  EXPECT_TRUE(ghost_.SupportsFeature(5));
  EXPECT_FALSE(ghost_.SupportsFeature(6));
  EXPECT_EQ(ghost_.GetName(), UString(u"Sonoptic"));
  EXPECT_EQ(ghost_.GetUID(), kGhost.uid);
  EXPECT_EQ(ghost_.GetPublishCount(), 0);
}

TEST_F(GhostDevice, LookupsPairsAndBounds) {
  // Parameter 7 belongs to the pair: asking odd input 3 gives the very object of even input 2. The
  // next line rules out two nulls comparing equal.
  EXPECT_EQ(ghost_.GetInputValue(3, 0, 7), ghost_.GetInputValue(2, 0, 7));
  EXPECT_NE(ghost_.GetInputValue(2, 0, 7), nullptr);
  EXPECT_EQ(ghost_.GetInputValue(1, 0, 15), nullptr);
  EXPECT_EQ(ghost_.GetInputValue(1, 1, 1), nullptr);
  // Within a bus, inputs 4 and 5 share the value for parameter 6 but have separate ones for
  // parameter 4.
  EXPECT_EQ(ghost_.GetMixValue(3, 5, 6), ghost_.GetMixValue(3, 4, 6));
  EXPECT_NE(ghost_.GetMixValue(3, 5, 4), ghost_.GetMixValue(3, 4, 4));
  // Buses run from 0 to 47, so 48 is the first index past the end.
  EXPECT_EQ(ghost_.GetMixValue(48, 0, 1), nullptr);
  // The first and last names stand for the range; both lack parameter 1 and hold a text value at
  // 2.
  for (std::int32_t n : {0, 95}) {
    EXPECT_EQ(ghost_.GetNameValue(n, 0, 1), nullptr);
    ASSERT_NE(ghost_.GetNameValue(n, 0, 2), nullptr);
    EXPECT_NE(dynamic_cast<ValueString*>(ghost_.GetNameValue(n, 0, 2)), nullptr);
  }
  EXPECT_EQ(ghost_.FindValue(8, 3, 0, 1), nullptr);
  // Input 96 is one past the end and gives null, while 95 on the next line reaches the same object
  // as the direct getter.
  EXPECT_EQ(ghost_.FindValueChecked(1, 96, 0, 1), nullptr);
  EXPECT_EQ(ghost_.FindValueChecked(1, 95, 0, 1), ghost_.GetInputValue(95, 0, 1));
  // An ID packs kind, two indices and parameter; for kind 2 the indices are bus 7 and input 9, in
  // the order GetMixValue takes them.
  EXPECT_EQ(ghost_.FindValueByID(MakeValueID(2, 7, 9, 4)), ghost_.GetMixValue(7, 9, 4));
  EXPECT_EQ(ghost_.FindValueCheckedByID(MakeValueID(6, 0, 0, 17)), ghost_.GetGlobalValue(17));
  // The index that decides the pair depends on the kind: for an input value it is the first one
  // (4, even, so first of its pair), for a mix value the second (3, odd, so second).
  EXPECT_TRUE(ghost_.IsFirstOfPair(MakeValueID(1, 4, 0, 1)));
  EXPECT_FALSE(ghost_.IsFirstOfPair(MakeValueID(2, 0, 3, 1)));
  EXPECT_TRUE(ghost_.IsSecondOfPair(MakeValueID(2, 0, 3, 1)));
  EXPECT_FALSE(ghost_.IsSecondOfPair(MakeValueID(6, 0, 0, 17)));
}

TEST_F(GhostDevice, TheValuesTheGhostAdds) {
  EXPECT_EQ(ghost_.GetMixValue(0, 0, 12)->GetRaw(), 1.0f);
  Value* outputMeter = ghost_.GetOutputValue(5, 0, 12);
  ASSERT_NE(outputMeter, nullptr);
  // The parameter used for a lookup need not be the one in the ID: the output value found under 12
  // carries 10. Code that rebuilds an ID from lookup arguments would miss this value.
  EXPECT_EQ(outputMeter->GetID(), MakeValueID(4, 5, 0, 10));
  EXPECT_EQ(ghost_.GetOutputValue(5, 0, 8)->GetRaw(), 4.0f);
  EXPECT_EQ(ghost_.GetOutputValue(5, 0, 6)->GetKind(), Value::kKindNumber);
  EXPECT_EQ(ghost_.GetInputValue(5, 0, 12)->GetKind(), Value::kKindNumber);
  EXPECT_EQ(ghost_.GetInputValue(5, 0, 14)->GetKind(), Value::kKindText);
  EXPECT_NE(ghost_.GetInputValue(5, 0, 29), nullptr);
  EXPECT_NE(ghost_.GetInputValue(5, 0, 1), nullptr);  // mute
  EXPECT_EQ(ghost_.GetInputValue(5, 0, 3), nullptr);  // no pad
  // Before any change the input's display must equal the formatting of raw zero, which ties its
  // starting value to its formatter.
  EXPECT_EQ(ghost_.GetInputValue(0, 0, 2)->GetDisplay(), ghost_.GetInputValue(0, 0, 2)->RawToDisplay(0.0f));
}

TEST(GhostDeviceBuild, CountsBeyondTheTableAreRefused) {
  struct Counts {
    std::int32_t inputs, buses, outputs, names;
  };
  // The limits are 96 inputs, 48 buses, 96 outputs and 96 names. Each of the first four cases
  // exceeds just one of them by one, so dropping a single check makes its own case fail; the last
  // case covers a negative count.
  for (const Counts c : {Counts{97, 48, 96, 96}, Counts{96, 49, 96, 96}, Counts{96, 48, 97, 96}, Counts{96, 48, 96, 97},
                         Counts{-1, 0, 0, 0}}) {
    EXPECT_THROW(DeviceLegacy(kGhost, c.inputs, c.buses, c.outputs, c.names), std::invalid_argument);
  }
  // The limits themselves are still accepted.
  EXPECT_NO_THROW(DeviceLegacy(kGhost, 96, 48, 96, 96));
}

// A mixer device of a few channels, built as the ghost's table is.
class SmallMixer final : public DeviceLegacy {
 public:
  // Four inputs, two buses, four outputs and four names: two full pairs and a second bus, so a
  // test can look at a value that should change and at a neighbour that should not.
  SmallMixer() : DeviceLegacy(kGhost, 4, 2, 4, 4) { BuildValues(); }
};

// Every value with a label records its changes into the undo list; one
// without records nothing.
TEST(DeviceUndo, RegisteredValuesRecordIntoTheUndoList) {
  // Only this key is translated, so the action name checked below shows that the undo list uses
  // the translated label and not the key.
  model_testing::Texts texts({{"Set Scope Input", "Scope-Eingang"}});
  model_testing::OnTestClock clock;
  UndoListManager undoList(nullptr);
  SmallMixer ghost;
  ghost.SetUndoList(&undoList);
  // The device has to know its list before this walk, which registers its values one by one.
  ghost.ForEachValue(Device::kRegisterWithUndoList);
  ghost.GetGlobalValue(5)->SetFromControl(48000.0f, 0, nullptr);
  EXPECT_EQ(undoList.OpenAction(), nullptr);
  ghost.GetGlobalValue(16)->SetFromControl(3.0f, 0, nullptr);
  ASSERT_NE(undoList.OpenAction(), nullptr);
  EXPECT_EQ(undoList.OpenAction()->GetName(), UString(u"Scope-Eingang"));
  // The clock has not moved since the previous change, so this one joins the action already open,
  // making two changes in it.
  ghost.GetMixValue(0, 0, 4)->SetFromControl(0.5f, 0, nullptr);
  EXPECT_EQ(undoList.OpenAction()->GetChanges().size(), 2u);
  // Once 500 ms pass on the test clock the open action is closed, and both changes end up as a
  // single entry on the undo stack.
  clock.AdvanceMilliseconds(500);
  ASSERT_EQ(undoList.UndoStack().size(), 1u);
  // The device goes first here: its values leave the undo list as they go.
  ghost.ForEachValue(Device::kDeleteValues);
  // Deleting the values empties the recorded action but leaves it on the stack, so code walking
  // the stack must cope with an action without changes.
  EXPECT_TRUE(undoList.UndoStack().back()->GetChanges().empty());
}

TEST(GhostDeviceBuild, HoldsAboutFiftyThousandValues) {
  DeviceGhost ghost(kGhost);
  // Goes first, as in the program, detaching every value.
  UndoListManager undoList(nullptr);
  ghost.SetUndoList(&undoList);
  ghost.ForEachValue(Device::kRegisterWithUndoList);
  int mixes = 0;
  for (std::int32_t b = 0; b < 48; ++b) {
    for (std::int32_t i = 0; i < 96; ++i) {
      for (std::int32_t param : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}) {
        // Odd inputs' 5 to 7 are their pair's, counted once each.
        mixes += ghost.GetMixValue(b, i, param) != nullptr && !(i % 2 == 1 && param >= 5 && param <= 7);
      }
    }
  }
  // 48 buses by 96 inputs by 11 parameters is 50688; the 48 odd inputs of each bus share three
  // parameters with their partner, which takes off 6912 and leaves 43776.
  EXPECT_EQ(mixes, 48 * 96 * 11 - 48 * 48 * 3);
  // Registering values is not a change, so no action may be open.
  EXPECT_EQ(undoList.OpenAction(), nullptr);
}

}  // namespace

namespace {

// Changes made with gang flags reach the linked values, never the one that
// started them, and copy-paste of a mix bus carries its display values.
TEST(DeviceGang, FlaggedChangesReachTheirLinkedValues) {
  // A case sets one value through its display scale with the given flags, then compares raw values
  // elsewhere. Where a case lists two, the first must follow the change and the second must stay
  // at zero.
  struct GangCase {
    const char* name;
    ValueID changed;
    std::int32_t flags;
    float display;
    std::vector<std::pair<ValueID, float>> raws;  // expected afterwards
  };
  // In these cases flag 2 reaches the pair partner, flag 4 the same value on the other buses, and
  // flag 1 the other inputs of a bus or the other even outputs. Pan is mirrored: display 0.25 is
  // 32 on a raw scale of 128, so the partner gets 128 - 32 = 96.
  const GangCase cases[] = {
      {"an input value with its partner",
       MakeValueID(1, 2, 0, 13),
       2,
       1.0f,
       {{MakeValueID(1, 3, 0, 13), 1.0f}, {MakeValueID(1, 1, 0, 13), 0.0f}}},
      {"mix solo on every input of the bus",
       MakeValueID(2, 1, 0, 1),
       1,
       1.0f,
       {{MakeValueID(2, 1, 3, 1), 1.0f}, {MakeValueID(2, 0, 3, 1), 0.0f}}},
      {"mix pan mirrored on the partner",
       MakeValueID(2, 0, 0, 3),
       2,
       0.25f,
       {{MakeValueID(2, 0, 1, 3), 128.0f - 32.0f}, {MakeValueID(2, 0, 2, 3), 0.0f}}},
      {"mix solo across every bus",
       MakeValueID(2, 0, 2, 2),
       4,
       1.0f,
       {{MakeValueID(2, 1, 2, 2), 1.0f}, {MakeValueID(2, 1, 3, 2), 0.0f}}},
      {"bus mute on every bus", MakeValueID(3, 0, 0, 2), 4, 1.0f, {{MakeValueID(3, 1, 0, 2), 1.0f}}},
      {"talkback on every even output",
       MakeValueID(4, 0, 13, 2),
       1,
       1.0f,
       {{MakeValueID(4, 2, 13, 2), 1.0f}, {MakeValueID(4, 3, 13, 2), 0.0f}}},
      {"no flags, nothing passed on", MakeValueID(1, 0, 0, 13), 0, 1.0f, {{MakeValueID(1, 1, 0, 13), 0.0f}}},
  };
  for (const GangCase& c : cases) {
    // A new device per case, since the zeros expected of unlinked values would not hold after an
    // earlier case's changes.
    SmallMixer device;
    Value* changed = device.FindValueByID(c.changed);
    ASSERT_NE(changed, nullptr) << c.name;
    changed->SetFromControl(c.display, c.flags, nullptr);
    for (const auto& [id, raw] : c.raws) {
      ASSERT_NE(device.FindValueByID(id), nullptr) << c.name;
      EXPECT_EQ(device.FindValueByID(id)->GetRaw(), raw) << c.name << " " << std::hex << id;
    }
  }
  // A ganged trim moves the others only when it is reset.
  DeviceGhost ghost(kGhost);
  ghost.GetInputValue(0, 0, 2)->SetFromControl(0.5f, 1, nullptr);
  EXPECT_EQ(ghost.GetInputValue(1, 0, 2)->GetRaw(), 0.0f);
}

TEST(DeviceMixBus, ACopiedBusPastesItsDisplayValues) {
  SmallMixer mixer;
  mixer.GetMixValue(0, 1, 4)->SetFromControl(0.5f, 0, nullptr);
  mixer.GetMixValue(0, 2, 1)->SetFromControl(1.0f, 0, nullptr);
  mixer.GetBusValue(0, 0, 3)->SetFromControl(0.25f, 0, nullptr);
  mixer.PasteMixBus(1);
  // An untouched level is 32768 raw, so finding that number shows the paste did nothing without a
  // selected bus.
  EXPECT_EQ(mixer.GetMixValue(1, 1, 4)->GetRaw(), 32768.0f) << "nothing selected, nothing pasted";
  mixer.SelectMixBus(0);
  EXPECT_EQ(mixer.GetSelectedMixBus(), 0);
  mixer.PasteMixBus(1);
  // Display 0.5 on a raw scale of 32768 is 16384; the bus's own value set to 0.25 likewise arrives
  // as 8192.
  EXPECT_EQ(mixer.GetMixValue(1, 1, 4)->GetRaw(), 16384.0f);
  EXPECT_EQ(mixer.GetMixValue(1, 2, 1)->GetRaw(), 1.0f);
  EXPECT_EQ(mixer.GetBusValue(1, 0, 3)->GetRaw(), 8192.0f);
  // Selecting kNoMixBus clears the selection.
  mixer.SelectMixBus(Device::kNoMixBus);
  EXPECT_EQ(mixer.GetSelectedMixBus(), Device::kNoMixBus);
}

}  // namespace
