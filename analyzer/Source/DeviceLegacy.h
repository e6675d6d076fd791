#pragma once
// The mixer-style device: inputs, buses, mixes of every input into every bus,
// outputs, names and global values, in a table of fixed capacity.

#include <memory>
#include <vector>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/StringConstant.h"

class DeviceLegacy : public Device {
 public:
  static constexpr std::int32_t kMaxInputs = 96;
  static constexpr std::int32_t kMaxBuses = 48;
  static constexpr std::int32_t kMaxOutputs = 96;
  static constexpr std::int32_t kMaxNames = 96;
  static constexpr std::int32_t kInputEntries = 17;
  static constexpr std::int32_t kBusEntries = 9;
  static constexpr std::int32_t kMixEntries = 11;
  static constexpr std::int32_t kOutputEntries = 7;
  static constexpr std::int32_t kGlobalEntries = 20;

  // Throws std::invalid_argument for a count beyond the table's capacity.
  DeviceLegacy(const DeviceInfo& info, std::int32_t inputs, std::int32_t buses, std::int32_t outputs,
               std::int32_t names);
  ~DeviceLegacy() override;

  Value* GetInputValue(std::int32_t input, std::int32_t sub, std::int32_t param) override;
  Value* GetBusValue(std::int32_t bus, std::int32_t sub, std::int32_t param) override;
  Value* GetMixValue(std::int32_t bus, std::int32_t input, std::int32_t param) override;
  Value* GetOutputValue(std::int32_t output, std::int32_t sub, std::int32_t param) override;
  Value* GetNameValue(std::int32_t index, std::int32_t sub, std::int32_t param) override;
  Value* GetGlobalValue(std::int32_t param) override;
  void ForEachValue(std::int32_t mode) override;

 protected:
  using Entry = std::unique_ptr<Value>;

  // Builds every value the device's features call for.
  void BuildValues();
  // Stores the value in the entry of its identifier, with the localised label.
  void Put(std::unique_ptr<Value> value, const StringConstant* label = nullptr);
  // The table entry of an identifier itself (a pair's second its own); null
  // where it has none.
  Entry* EntryOf(ValueID id);

 private:
  // `shared`: a pair's second answers the first's entry where they share one value.
  Entry* InputEntry(std::int32_t input, std::int32_t sub, std::int32_t param, bool shared = true);
  Entry* BusEntry(std::int32_t bus, std::int32_t sub, std::int32_t param);
  Entry* MixEntry(std::int32_t bus, std::int32_t input, std::int32_t param, bool shared = true);
  Entry* OutputEntry(std::int32_t output, std::int32_t sub, std::int32_t param);
  Entry* NameEntry(std::int32_t index, std::int32_t sub, std::int32_t param);
  Entry* GlobalEntry(std::int32_t param);
  const UString& Label(const StringConstant& key);

  std::vector<Entry> table_;
  std::vector<std::pair<const StringConstant*, UString>> labels_;
};
