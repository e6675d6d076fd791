/*
 * Checks a store of typed values under paths, which counts its changes and reports them to
 * subscribers, along with its default entries and its JSON form. The store tests write to a small
 * store and compare results, versions and what listeners heard. The JSON tests cover both
 * directions: entries go out as one object, and a written value comes in through
 * ParseWrittenValue, which takes the entry's current value to settle the type.
 */
#include <gtest/gtest.h>

#include <jansson.h>

#include <string>
#include <vector>

#include "hardware/http/Datastore.h"
#include "hardware/http/DatastoreJson.h"
#include "hardware/http/DefaultDatastore.h"

namespace hardware::http {
namespace {

// A fresh store is at version 1, even with three entries. Of the four writes only the first moves
// it, to 2: an equal value, another type and an unknown path leave number and value alone. The
// text "2" is refused for an integer because Set converts nothing.
TEST(DatastoreTest, SetChecksPathAndTypeAndMovesTheVersionOnChangeOnly) {
  Datastore store({{"a/int", std::int64_t{1}}, {"a/text", std::string("x")}, {"a/real", 1.5}});
  EXPECT_EQ(store.Version(), 1u);
  EXPECT_EQ(store.Set("a/int", std::int64_t{2}), Datastore::SetResult::kChanged);
  EXPECT_EQ(store.Version(), 2u);
  EXPECT_EQ(store.Set("a/int", std::int64_t{2}), Datastore::SetResult::kUnchanged);
  EXPECT_EQ(store.Set("a/int", std::string("2")), Datastore::SetResult::kWrongType);
  EXPECT_EQ(store.Set("a/missing", std::int64_t{2}), Datastore::SetResult::kUnknownPath);
  EXPECT_EQ(store.Version(), 2u);
  EXPECT_EQ(store.Get("a/int"), DatastoreValue(std::int64_t{2}));
  EXPECT_FALSE(store.Get("a/missing"));
}

TEST(DatastoreTest, ListenersHearEveryChangeUntilUnsubscribed) {
  Datastore store({{"rate", std::int64_t{48000}}});
  std::vector<std::string> heard;
  {
    // The returned object keeps the listener registered. Its end at the closing brace unsubscribes
    // it, so the later write of 44100 goes unheard.
    auto subscription = store.Subscribe([&](const std::string& path, const DatastoreValue& value, std::uint64_t version) {
      heard.push_back(path + "=" + std::to_string(std::get<std::int64_t>(value)) + "@" + std::to_string(version));
    });
    store.Set("rate", std::int64_t{96000});
    store.Set("rate", std::int64_t{96000});
  }
  store.Set("rate", std::int64_t{44100});
  EXPECT_EQ(heard, (std::vector<std::string>{"rate=96000@2"}));
}

TEST(DatastoreTest, ListenerMayWriteTheDatastore) {
  Datastore store({{"avb/u/cfg/0/current_sampling_rate", std::int64_t{48000}}, {"ext/configuredRate", std::int64_t{48000}}});
  // The store must not hold a plain lock while it calls listeners, or this nested Set would
  // deadlock. The nested change is reported under ext/configuredRate, which fails the suffix test,
  // so the recursion stops there.
  auto subscription = store.Subscribe([&](const std::string& path, const DatastoreValue& value, std::uint64_t) {
    if (path.ends_with("current_sampling_rate")) {
      store.Set("ext/configuredRate", value);
    }
  });
  store.Set("avb/u/cfg/0/current_sampling_rate", std::int64_t{96000});
  EXPECT_EQ(store.Get("ext/configuredRate"), DatastoreValue(std::int64_t{96000}));
}

TEST(DefaultDatastoreTest, HoldsWhatTheHostProgramsRead) {
  const Datastore::Entries entries = DefaultDatastoreEntries("0001F2FFFE012345");
  for (const char* path : {"avb/0001F2FFFE012345/cfg/0/current_sampling_rate", "ext/configuredRate", "host/mode",
                           "host/os", "host/driver_version", "host/win/current_buffer_size_1x",
                           "host/win/current_safety_offset_1x", "host/win/interrupt_capable",
                           "host/win/enable_interrupts", "host/win/buffer_sizes_1x", "host/win/safety_offsets_1x",
                           "ext/ibank/1/name", "ext/ibank/1/calcCh", "ext/obank/1/ch/15/src",
                           "ext/ibank/2/ch/0/defaultName", "ext/footswitch/keypress/state", "smpte/format",
                           "smpte/enableautodetect"}) {
    EXPECT_TRUE(entries.contains(path)) << path;
  }
  EXPECT_EQ(entries.at("ext/ibank/1/name"), DatastoreValue(std::string("Computer")));
  EXPECT_EQ(entries.at("ext/obank/1/name"), DatastoreValue(std::string("Computer")));
  EXPECT_EQ(entries.at("ext/configuredRate"), DatastoreValue(std::int64_t{48000}));
}

TEST(DatastoreJsonTest, IsOneFlatObjectWithEscapedStrings) {
  const std::string json = DatastoreToJson(
      {{"a/int", std::int64_t{48000}}, {"a/real", 2.5}, {"a/text", std::string("say \"hi\"\n<\\>")}});
  // In this raw literal, backslash and n are two characters, while the input above holds one real
  // newline and one backslash.
  EXPECT_EQ(json, R"({"a/int":48000,"a/real":2.5,"a/text":"say \"hi\"\n<\\>"})");
  json_error_t error;
  json_t* parsed = json_loads(json.c_str(), 0, &error);
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(parsed, "a/text")), "say \"hi\"\n<\\>");
  // json_loads gave the test its own reference, but the string compared above is borrowed from it,
  // so the release has to come last.
  json_decref(parsed);
}

// The parsed value as "s:", "i:" or "r:" and its text, or "none".
std::string Parsed(const char* json, const DatastoreValue& current) {
  DatastoreValue value;
  if (!ParseWrittenValue(json, current, value)) {
    return "none";
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return "s:" + *text;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return "i:" + std::to_string(*integer);
  }
  return "r:" + std::to_string(std::get<double>(value));
}

TEST(DatastoreJsonTest, WrittenValuesTakeTheEntrysType) {
  const DatastoreValue text = std::string();
  const DatastoreValue integer = std::int64_t{0};
  const DatastoreValue real = 0.0;
  // Text that spells a number fits a numeric entry, but nothing may be left over ("96k") or
  // overflow ("1e999"). A JSON integer widens to a real, yet 1.5 is not cut to an integer and 5
  // does not become text. A repeated key makes the whole object fail.
  const struct {
    const char* json;
    const DatastoreValue& current;
    const char* expected;
  } cases[] = {
      {R"({"value": "USB3"})", text, "s:USB3"},
      {R"({"value": "96000"})", integer, "i:96000"},
      {R"({"value": 96000})", integer, "i:96000"},
      {R"({"value": "2.5"})", real, "r:2.500000"},
      {R"({"value": 3})", real, "r:3.000000"},
      {R"({"value": "96k"})", integer, "none"},
      {R"({"value": "1e999"})", real, "none"},
      {R"({"value": 1.5})", integer, "none"},
      {R"({"value": 5})", text, "none"},
      {R"({"value": null})", text, "none"},
      {R"({"other": "x"})", text, "none"},
      {R"(["value"])", text, "none"},
      {R"({"value": "a", "value": "b"})", text, "none"},
      {"{\"value\": \"x\"", text, "none"},
      {"", text, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed(c.json, c.current), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace hardware::http
