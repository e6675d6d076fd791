// The application's undo list on the test clock: bursts of changes become one
// step each, named by the first change, closed half a second after the last.

#include <gtest/gtest.h>

#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/tests/ModelTesting.h"

namespace {

// Counts the menu updates asked of the link above the undo list.
class MenuLink final : public GrandelMenuAdder {
 public:
  // Has no further link behind it, so it ends the chain of menu adders.
  MenuLink() : GrandelMenuAdder(nullptr) {}
  void UpdateMenus() override { ++updates; }
  std::int32_t GetMenuCount() override { return 0; }
  Grandel::OSMenuHandle GetMenu(std::int32_t) override { return Grandel::OSMenuHandle::None(); }
  int updates = 0;
};

// Two labelled values are wired to one undo list, so a burst can mix them. The third has no label
// and is left unconnected until the test that needs it.
class UndoBursts : public ::testing::Test {
 protected:
  UndoBursts() {
    for (Value* value : {&first_, &second_}) {
      value->SetUndoList(&undoList_);
      undoList_.Register(value);
    }
    first_.SetLabel(u"Set Scope Input");
    second_.SetLabel(u"Move Fader");
  }

  // Declared first, so the test clock is in place before the list and the values are built and
  // outlasts them on destruction.
  model_testing::OnTestClock clock_;
  MenuLink menus_;
  UndoListManager undoList_{&menus_};
  Value first_{nullptr, MakeValueID(6, 0, 0, 16)};
  Value second_{nullptr, MakeValueID(2, 0, 0, 4)};
  Value unlabelled_{nullptr, MakeValueID(6, 0, 0, 5)};
};

TEST_F(UndoBursts, TheFirstChangeOpensAStepThatClosesHalfASecondLater) {
  first_.SetFromControl(1.0f, 0, nullptr);
  ASSERT_TRUE(undoList_.IsGroupOpen());
  clock_.AdvanceMilliseconds(499);
  EXPECT_TRUE(undoList_.UndoStack().empty());
  clock_.AdvanceMilliseconds(1);
  // The step reaches the stack at exactly 500 ms, not at 499. The menus are updated once, for the
  // finished step.
  ASSERT_EQ(undoList_.UndoStack().size(), 1u);
  EXPECT_EQ(undoList_.UndoStack()[0]->GetName(), UString(u"Set Scope Input"));
  EXPECT_FALSE(undoList_.IsGroupOpen());
  EXPECT_EQ(menus_.updates, 1);
}

TEST_F(UndoBursts, ChangesFiftyMillisecondsApartForTwoSecondsFormOneStep) {
  // Changes come at 0, 50, up to 1950 ms, alternating between the values; the clock stands at 2000
  // ms after the loop.
  for (int i = 0; i < 40; ++i) {
    (i % 2 ? second_ : first_).SetFromControl(float(i), 0, nullptr);
    clock_.AdvanceMilliseconds(50);
  }
  EXPECT_TRUE(undoList_.UndoStack().empty());
  // The last change came at 1950 ms; the deadline last moved at or after 1850 ms.
  clock_.AdvanceMilliseconds(350);
  EXPECT_TRUE(undoList_.UndoStack().empty());
  // The clock now reads 2450 ms, 500 after the last change, so the step must have closed by here.
  clock_.AdvanceMilliseconds(100);
  ASSERT_EQ(undoList_.UndoStack().size(), 1u);
  const auto& step = *undoList_.UndoStack()[0];
  EXPECT_EQ(step.GetName(), UString(u"Set Scope Input"));
  ASSERT_EQ(step.GetChanges().size(), 2u);
  // Before the first change and after the last.
  const auto& change = step.GetChanges().at(&first_);
  EXPECT_EQ(static_cast<const Grandel::SimpleUndoItem<float>*>(change.before.get())->GetValue(), 0.0f);
  // The first value takes the even numbers, the last of them 38. The changes in between leave no
  // trace: one record per value spans the whole burst.
  EXPECT_EQ(static_cast<const Grandel::SimpleUndoItem<float>*>(change.after.get())->GetValue(), 38.0f);
  EXPECT_EQ(menus_.updates, 1);
}

TEST_F(UndoBursts, ChangesASecondApartAreTwoStepsAndTenAreKept) {
  for (int i = 0; i < 11; ++i) {
    (i == 0 ? second_ : first_).SetFromControl(float(i), 0, nullptr);
    clock_.AdvanceMilliseconds(1000);
  }
  EXPECT_EQ(undoList_.UndoStack().size(), 10u);
  EXPECT_EQ(menus_.updates, 11);
  // The first of the eleven steps was the only one named "Move Fader". Finding the other name at
  // the front shows that the oldest step was dropped, not the newest.
  EXPECT_EQ(undoList_.UndoStack().front()->GetName(), UString(u"Set Scope Input"));
}

TEST_F(UndoBursts, TheUndoListContributesNoMenu) {
  EXPECT_EQ(undoList_.GetMenuCount(), 0);
  EXPECT_TRUE(undoList_.GetMenu(0).Empty());
  EXPECT_EQ(undoList_.GetNextAdder(), &menus_);
}

TEST_F(UndoBursts, AValueWithoutALabelRecordsNothing) {
  unlabelled_.SetUndoList(&undoList_);
  undoList_.Register(&unlabelled_);
  unlabelled_.SetFromControl(48000.0f, 0, nullptr);
  EXPECT_FALSE(undoList_.IsGroupOpen());
  // Twice the closing delay, so a step opened by mistake would have reached the stack.
  clock_.AdvanceMilliseconds(1000);
  EXPECT_TRUE(undoList_.UndoStack().empty());
  EXPECT_EQ(menus_.updates, 0);
}

}  // namespace
