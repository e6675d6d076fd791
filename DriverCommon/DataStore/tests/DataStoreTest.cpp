/*
 * Checks how the store counts changes, keeps types and texts and notifies a subscriber, and how
 * the two helpers split paths and fields. An accepted change raises the store's stamp by one, and
 * a subscriber asks for the entries changed since the stamp it last saw. The delivery tests stay
 * on one thread: they change the store, let RunDue work through what is already due, and then look
 * at what the client recorded.
 */
#include "DriverCommon/DataStore/DataStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverCommon/DataStore/DataStorePath.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"

namespace {

constexpr std::uint32_t kFromInterface = DataStore::kFromInterface;
// Its address, not its value, tells the store who made a change. It differs from any client's
// address, so subscribers are told of these changes.
const int kSource = 0;

// Runs everything due on the calling thread's loop, then returns.
void RunDue(WorkLoop& loop) {
  // The stop item is triggered last, and the loop keeps the order of arrival among equal due
  // times, so whatever was due before it runs first.
  workloop_testing::FunctionItem stop(&loop, [&] { loop.Stop(); });
  stop.Trigger();
  loop.Run();
}

class CountingClient : public DataStore::Client {
 public:
  void OnDataStoreChanged() override {
    ++notifications;
    changed.clear();
    // Passing itself as the source leaves out the client's own changes. The old stamp must still
    // be in place here; moving it first would make the list come out empty.
    store_->ForEachChangedSince(this, lastSeenStamp_, changed);
    lastSeenStamp_ = store_->GetStamp();
  }
  std::vector<std::string> ChangedPaths() const {
    std::vector<std::string> paths;
    for (const DataStore::Entry* entry : changed) {
      paths.push_back(entry->path);
    }
    return paths;
  }
  std::uint64_t LastSeen() const { return lastSeenStamp_; }

  int notifications = 0;
  // Holds the entries of the latest notification only, as each one clears the list first.
  std::vector<const DataStore::Entry*> changed;
};

// The first write gives stamp 1, the equal one leaves it there, and 96000 raises it to 2.
TEST(DataStoreTest, SameIntegerTwiceIsOneChange) {
  DataStore store;
  store.SetInt(&kSource, "ext/configuredRate", 48000, kFromInterface);
  store.SetInt(&kSource, "ext/configuredRate", 48000, kFromInterface);
  EXPECT_EQ(store.GetStamp(), 1u);
  store.SetInt(&kSource, "ext/configuredRate", 96000, kFromInterface);
  EXPECT_EQ(store.GetStamp(), 2u);
}

// The first write fixes the type. The float and string writes to the same path are dropped without
// raising the stamp, and a getter of the wrong type returns false and leaves its output as it was.
TEST(DataStoreTest, EntryKeepsItsTypeAndValue) {
  DataStore store;
  store.SetInt(&kSource, "a/b", 5, kFromInterface);
  store.SetFloat(&kSource, "a/b", 2.5f, kFromInterface);
  store.SetString(&kSource, "a/b", "x", kFromInterface, DataStore::kReaderString);
  EXPECT_EQ(store.GetStamp(), 1u);
  std::int32_t value = 0;
  ASSERT_TRUE(store.GetInt("a/b", value));
  EXPECT_EQ(value, 5);
  std::string text = "unchanged";
  EXPECT_FALSE(store.GetString("a/b", text));
  EXPECT_EQ(text, "unchanged");
}

// With flags 0 the second write is ignored: the value stays 1 and so does the stamp.
TEST(DataStoreTest, EntriesWithoutOriginBitsChangeOnlyOnCreation) {
  DataStore store;
  store.SetInt(&kSource, "local", 1, 0);
  store.SetInt(&kSource, "local", 2, 0);
  std::int32_t value = 0;
  ASSERT_TRUE(store.GetInt("local", value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(store.GetStamp(), 1u);
}

TEST(DataStoreTest, TextsOfEachType) {
  DataStore store;
  store.SetFloat(&kSource, "real", 0.5f, kFromInterface);
  store.SetInt(&kSource, "negative", -7, kFromInterface);
  store.SetString(&kSource, "name", "Mic 2", kFromInterface, DataStore::kReaderString);
  std::vector<const DataStore::Entry*> entries;
  // No subscriber to leave out and stamp 0 together list every entry, since the first change
  // already has stamp 1.
  store.ForEachChangedSince(nullptr, 0, entries);
  ASSERT_EQ(entries.size(), 3u);
  // Reals are kept as text with six decimals, so 0.5 reads "0.500000".
  EXPECT_EQ(entries[0]->text, "0.500000");
  EXPECT_EQ(entries[0]->Type(), DataStore::kTypeReal);
  EXPECT_EQ(entries[1]->text, "-7");
  EXPECT_EQ(entries[1]->intValue, -7);
  EXPECT_EQ(entries[2]->text, "Mic 2");
  EXPECT_EQ(entries[2]->flags, kFromInterface | DataStore::kReaderString);
  // A real is found by neither getter.
  std::int32_t value = 0;
  std::string text;
  EXPECT_FALSE(store.GetInt("real", value));
  EXPECT_FALSE(store.GetString("real", text));
}

// Writing infinity must not replace the 1.5 stored before it.
TEST(DataStoreTest, NonFiniteRealKeepsTheStoredValue) {
  DataStore store;
  store.SetFloat(&kSource, "real", 1.5f, kFromInterface);
  store.SetFloat(&kSource, "real", std::numeric_limits<float>::infinity(), kFromInterface);
  std::vector<const DataStore::Entry*> entries;
  store.ForEachChangedSince(nullptr, 0, entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->text, "1.500000");
}

// A store delivering on the test thread's loop to one subscriber.
class DataStoreDeliveryTest : public ::testing::Test {
 protected:
  DataStoreDeliveryTest() {
    store.SetWorkLoop(&loop);
    client.Attach(&store);
  }
  // The body runs before any member is destroyed, so delivery ends while loop, store and client
  // all still exist.
  ~DataStoreDeliveryTest() override { store.StopDelivery(); }

  // Members are destroyed in reverse order, so the loop outlives the store and the store outlives
  // the client.
  WorkLoop loop;
  DataStore store;
  CountingClient client;
};

// The four writes get stamps 1 to 4. Entry "a" moves from 1 to 4 and so comes after "b" (2) and
// "c" (3), and it is listed once.
TEST_F(DataStoreDeliveryTest, BurstOfChangesIsOneNotificationInChangeOrder) {
  store.SetInt(&kSource, "a", 1, kFromInterface);
  store.SetInt(&kSource, "b", 1, kFromInterface);
  store.SetInt(&kSource, "c", 1, kFromInterface);
  store.SetInt(&kSource, "a", 2, kFromInterface);
  RunDue(loop);
  EXPECT_EQ(client.notifications, 1);
  EXPECT_EQ(client.ChangedPaths(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(client.LastSeen(), 4u);
}

TEST_F(DataStoreDeliveryTest, ChangesBySubscriberItselfAreLeftOut) {
  store.SetInt(&client, "own", 1, kFromInterface);
  store.SetInt(&kSource, "theirs", 1, kFromInterface);
  RunDue(loop);
  EXPECT_EQ(client.ChangedPaths(), (std::vector<std::string>{"theirs"}));
}

// Were the client listed twice, the second change would notify it twice and the count would be 3.
// A stamp reset by the second Attach would show as something other than 1.
TEST_F(DataStoreDeliveryTest, ClientAttachedTwiceIsInTheListOnceAndKeepsItsStamp) {
  store.SetInt(&kSource, "a", 1, kFromInterface);
  RunDue(loop);
  client.Attach(&store);
  EXPECT_EQ(client.LastSeen(), 1u);
  store.SetInt(&kSource, "a", 2, kFromInterface);
  RunDue(loop);
  EXPECT_EQ(client.notifications, 2);
}

// The first change is already waiting for delivery when StopDelivery is called, and it must be
// dropped along with the later one.
TEST_F(DataStoreDeliveryTest, NothingIsDeliveredAfterStopDelivery) {
  store.SetInt(&kSource, "a", 1, kFromInterface);
  store.StopDelivery();
  store.SetInt(&kSource, "a", 2, kFromInterface);
  RunDue(loop);
  EXPECT_EQ(client.notifications, 0);
}

// The inner block destroys the store while the client is still attached. The client's destructor
// then runs at the end of the test and must not reach into the store.
TEST(DataStoreTest, ClientOutlivingItsStoreDoesNotTouchIt) {
  CountingClient client;
  {
    DataStore store;
    client.Attach(&store);
  }
  SUCCEED();
}

struct PieceCase {
  const char* text;
  int index;
  const char* expected;
};

// Components count from 0. A text without any slash comes back whole at any index, as "abc" at 5
// does, while an index past the end of a real path gives an empty text.
TEST(DataStorePathTest, PathComponents) {
  const PieceCase cases[] = {
      {"ext/ibank/3/", 2, "3"}, {"ext/obank/3/", 2, "3"}, {"abc", 5, "abc"}, {"a/b", 5, ""}, {"a/b", 0, "a"},
  };
  for (const PieceCase& c : cases) {
    EXPECT_EQ(GetPathComponent(c.text, c.index), c.expected) << c.text << " " << c.index;
  }
}

// Unlike a path without a slash, a text without a colon has only field 0: "12" at index 1 is
// empty.
TEST(DataStorePathTest, SplitFields) {
  const PieceCase cases[] = {{"2:7", 0, "2"}, {"2:7", 1, "7"}, {"12", 1, ""}, {"12", 0, "12"}, {"0:5", 2, ""}};
  for (const PieceCase& c : cases) {
    EXPECT_EQ(SplitField(c.text, c.index), c.expected) << c.text << " " << c.index;
  }
}

}  // namespace
