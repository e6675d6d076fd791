/*
 * Records changes of small test objects and checks which before and after records an UndoService
 * keeps. An object is registered with a service and hands over two owned records per change; while
 * a group is open they are merged into one entry per object, and closing the outermost group puts
 * the action on the undo stack. Records that find no group or no service are freed at once. A
 * shared count of living records exposes leaks, so each test has to bring it back to zero by the
 * time its service is gone.
 */
#include "analyzer/framework/UndoService.h"

#include <gtest/gtest.h>

#include "analyzer/framework/TextConversions.h"

namespace Grandel {
namespace {

// Counts the records alive, so every record handed over is seen to be kept or freed.
struct CountingItem : UndoItem {
  explicit CountingItem(int value) : value(value) { ++alive; }
  ~CountingItem() override { --alive; }
  int value;
  static inline int alive = 0;
};

struct Knob : Undoable {
  // Empty because the tests look at the stored records and do not undo anything.
  void ApplyUndoItem(const UndoItem*) override {}
  void Change(int before, int after) {
    // Ownership of both records passes on here, whether or not they end up being kept.
    RecordChange(std::make_unique<CountingItem>(before), std::make_unique<CountingItem>(after));
  }
};

int Before(const UndoService::Action& action, Undoable* object) {
  // The cast is sound because the records in these actions are CountingItems. An object without an
  // entry makes at() throw, which fails the test.
  return static_cast<const CountingItem&>(*action.GetChanges().at(object).before).value;
}
int After(const UndoService::Action& action, Undoable* object) {
  return static_cast<const CountingItem&>(*action.GetChanges().at(object).after).value;
}

class Undo : public ::testing::Test {
 protected:
  // The test's local objects are destroyed before this runs, so the service outlives them and must
  // cope with that. Resetting it frees what its stack still holds, and only then can the count be
  // zero.
  void TearDown() override {
    service_.reset();
    EXPECT_EQ(CountingItem::alive, 0);
  }
  std::unique_ptr<UndoService> service_ = std::make_unique<UndoService>();
};

TEST_F(Undo, AGroupKeepsTheFirstBeforeAndTheLastAfter) {
  Knob knob;
  service_->Register(&knob);
  service_->BeginGroup(u"Gain");
  knob.Change(1, 2);
  knob.Change(2, 3);
  knob.Change(3, 4);
  // Six records were made and four are freed already, with the group still open: merging happens
  // as each change arrives. What stays is the 1 from the first change and the 4 from the last.
  EXPECT_EQ(CountingItem::alive, 2);
  service_->EndGroup();
  ASSERT_EQ(service_->UndoStack().size(), 1u);
  const auto& action = *service_->UndoStack().front();
  EXPECT_EQ(action.GetName(), u"Gain");
  EXPECT_EQ(Before(action, &knob), 1);
  EXPECT_EQ(After(action, &knob), 4);
}

TEST_F(Undo, NestedGroupsCloseAtTheOutermostEnd) {
  Knob knob;
  service_->Register(&knob);
  service_->EndGroup();  // without a group: nothing
  EXPECT_EQ(service_->Nesting(), 0);
  service_->BeginGroup(u"outer");
  service_->BeginGroup(u"inner");
  knob.Change(1, 2);
  service_->EndGroup();
  // The inner end only lowers the nesting, so nothing is stacked yet. The action bears the outer
  // group's name; the inner name is not used.
  EXPECT_TRUE(service_->UndoStack().empty());
  ASSERT_TRUE(service_->OpenAction());
  EXPECT_EQ(service_->OpenAction()->GetName(), u"outer");
  service_->EndGroup();
  EXPECT_EQ(service_->UndoStack().size(), 1u);
}

TEST_F(Undo, RecordsThatCannotBeKeptAreFreed) {
  Knob registered;
  Knob stranger;
  Knob alone;
  service_->Register(&registered);
  registered.Change(1, 2);  // no group
  service_->BeginGroup(u"g");
  stranger.Change(1, 2);  // not registered (no service)
  // Handing the records straight to the service, with its group open, does not help an object that
  // was never registered.
  service_->RecordChange(&stranger, std::make_unique<CountingItem>(1), std::make_unique<CountingItem>(2));
  alone.Change(1, 2);
  EXPECT_EQ(CountingItem::alive, 0);
  service_->EndGroup();
}

TEST_F(Undo, EmptyGroupsLeaveTheStacksAndTheEleventhActionDropsTheFirst) {
  Knob knob;
  service_->Register(&knob);
  for (int i = 0; i < 11; ++i) {
    service_->BeginGroup(IntToUString(i));
    knob.Change(i, i + 1);
    service_->EndGroup();
  }
  // Eleven actions named 0 to 10 were closed and the stack holds ten, so 0, the oldest, is gone.
  // The front is the oldest action and the back the newest.
  ASSERT_EQ(service_->UndoStack().size(), 10u);
  EXPECT_EQ(service_->UndoStack().front()->GetName(), u"1");
  service_->BeginGroup(u"empty");
  service_->EndGroup();
  EXPECT_EQ(service_->UndoStack().size(), 10u);
  EXPECT_EQ(service_->UndoStack().back()->GetName(), u"10");
}

TEST_F(Undo, UnregisteringDropsEntriesEverywhereAndLeavesEmptyActions) {
  Knob a;
  Knob b;
  service_->Register(&a);
  service_->Register(&b);
  service_->BeginGroup(u"first");
  a.Change(1, 2);
  service_->EndGroup();
  service_->BeginGroup(u"second");
  a.Change(2, 3);
  b.Change(1, 2);
  service_->EndGroup();
  service_->BeginGroup(u"open");
  a.Change(3, 4);
  // Called with a group open, so it has to clear the object's entries from the open action as well
  // as from the stacked ones.
  service_->Unregister(&a);
  EXPECT_EQ(a.GetService(), nullptr);
  EXPECT_TRUE(service_->OpenAction()->GetChanges().empty());
  service_->EndGroup();
  // The open action is empty when it closes and is not stacked. Actions already on the stack stay
  // there even when emptied, so "first" remains without changes and "second" keeps b's entry,
  // whose two records are the ones alive.
  ASSERT_EQ(service_->UndoStack().size(), 2u);
  EXPECT_TRUE(service_->UndoStack()[0]->GetChanges().empty());
  EXPECT_EQ(service_->UndoStack()[1]->GetChanges().size(), 1u);
  EXPECT_EQ(CountingItem::alive, 2);
}

TEST_F(Undo, AnObjectDestroyedWhileRegisteredLeavesNothingBehind) {
  auto knob = std::make_unique<Knob>();
  service_->Register(knob.get());
  service_->BeginGroup(u"g");
  knob->Change(1, 2);
  // Destroying the object takes its entry out of the open group, so the group closes empty and
  // leaves no action.
  knob.reset();
  service_->EndGroup();
  EXPECT_TRUE(service_->UndoStack().empty());
  EXPECT_EQ(CountingItem::alive, 0);
}

TEST_F(Undo, RegisteringMovesAnObjectAndTheServiceDetachesItsObjects) {
  Knob knob;
  UndoService other;
  other.Register(&knob);
  service_->Register(&knob);
  // Registering again with the same service changes nothing.
  service_->Register(&knob);
  EXPECT_EQ(knob.GetService(), service_.get());
  // The group is open in the service the object has left, so a change still sent there would be
  // stacked. It goes to the new service, which has no group open, and its records are freed.
  other.BeginGroup(u"g");
  knob.Change(1, 2);
  other.EndGroup();
  EXPECT_TRUE(other.UndoStack().empty());
  // The service goes before its object and must clear the object's pointer to it; the change below
  // would otherwise call into freed memory.
  service_.reset();
  EXPECT_EQ(knob.GetService(), nullptr);
  knob.Change(1, 2);
  EXPECT_EQ(CountingItem::alive, 0);
}

TEST(UndoItemString, ReadsOnlyTextRecords) {
  const SimpleUndoItem<UString> text(u"label");
  // A record of another type, like a null one, gives an empty string instead of being read as
  // text.
  const SimpleUndoItem<float> number(1.5f);
  EXPECT_EQ(UndoItemString(&text), u"label");
  EXPECT_EQ(UndoItemString(&number), u"");
  EXPECT_EQ(UndoItemString(nullptr), u"");
}

}  // namespace
}  // namespace Grandel
