#pragma once
// The model of one audio device: its identity, its channel counts and its
// values addressed by identifier. GUI thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/Source/Value.h"

class DeviceControllerClient;
class UndoListManager;

class Device {
 public:
  static constexpr std::int32_t kNoMixBus = 255;
  static constexpr std::int32_t kMaxCachedInputs = 96;

  // ForEachValue modes.
  static constexpr std::int32_t kClearEntries = 0;
  static constexpr std::int32_t kDeleteValues = 1;
  static constexpr std::int32_t kRegisterWithUndoList = 3;

  Device(const DeviceInfo& info, std::int32_t inputs, std::int32_t buses, std::int32_t outputs, std::int32_t names);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual Value* GetInputValue(std::int32_t input, std::int32_t sub, std::int32_t param) = 0;
  virtual Value* GetBusValue(std::int32_t bus, std::int32_t sub, std::int32_t param) = 0;
  virtual Value* GetMixValue(std::int32_t bus, std::int32_t input, std::int32_t param) = 0;
  virtual Value* GetOutputValue(std::int32_t output, std::int32_t sub, std::int32_t param) = 0;
  virtual std::int32_t GetNameCount() { return nameCount_; }
  // The input names the capture publishes.
  virtual std::int32_t GetPublishCount() { return 0; }
  virtual Value* GetNameValue(std::int32_t index, std::int32_t sub, std::int32_t param) = 0;
  virtual Value* GetGlobalValue(std::int32_t param) = 0;
  virtual Value* FindValue(std::int32_t type, std::int32_t index, std::int32_t sub, std::int32_t param);
  virtual Value* FindValueByID(ValueID id);
  // As FindValue, but null for an index beyond the device's counts.
  virtual Value* FindValueChecked(std::int32_t type, std::int32_t index, std::int32_t sub, std::int32_t param);
  virtual Value* FindValueCheckedByID(ValueID id);
  virtual bool IsFirstOfPair(ValueID id);
  virtual bool IsSecondOfPair(ValueID id);
  virtual UString GetChannelLabel(Value* value);
  virtual bool InputHasFeature(std::int32_t input, std::int32_t featureBit);
  virtual bool HasFeature(std::int32_t feature);
  virtual bool SupportsFeature(std::int32_t feature) { return HasFeature(feature); }
  virtual void SelectMixBus(std::int32_t bus);
  virtual std::int32_t GetSelectedMixBus() { return selectedMixBus_; }
  virtual void PasteMixBus(std::int32_t bus);
  // Passes a change made with gang flags on to the linked values.
  virtual void PropagateGang(ValueID id, float raw, std::int32_t flags, Value* origin);
  virtual void ForEachValue(std::int32_t mode) = 0;
  virtual std::unique_ptr<Value> CreateTrimValue(std::int32_t input);

  UString GetName() const { return info_.name; }
  UString GetUID() const { return info_.uid; }
  std::int32_t GetInputCount() const { return inputCount_; }
  std::int32_t GetBusCount() const { return busCount_; }
  std::int32_t GetOutputCount() const { return outputCount_; }
  UndoListManager* GetUndoList() const { return undoList_; }
  void SetUndoList(UndoListManager* undoList) { undoList_ = undoList; }
  void SetControllerClient(DeviceControllerClient* client) { controllerClient_ = client; }

 private:
  // Sets a linked value as a gang does: never the value that started it.
  static void Reach(Value* value, Value* origin, float raw, std::int32_t flags);
  void PropagateInput(ValueID id, float raw, std::int32_t flags, Value* origin);
  void PropagateMix(ValueID id, float raw, std::int32_t flags, Value* origin);
  void PropagateMixOnBus(std::int32_t bus, std::int32_t input, std::int32_t param, float raw, std::int32_t flags,
                         Value* origin);

  std::int32_t inputCount_;
  std::int32_t busCount_;
  std::int32_t outputCount_;
  std::int32_t nameCount_;
  DeviceInfo info_;
  UndoListManager* undoList_ = nullptr;
  DeviceControllerClient* controllerClient_ = nullptr;
  std::int32_t selectedMixBus_ = kNoMixBus;
  // Mix parameters 1 to 7 of every input, then four of the bus.
  std::array<std::array<float, 7>, kMaxCachedInputs> mixCache_{};
  std::array<float, 4> busCache_{};
};
