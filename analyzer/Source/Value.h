#pragma once
// One parameter of a device: a raw number (or a text) with its identifier, its
// conversion to the display units controls use, an undo label, an optional
// formatter and the controls listening to it. A change made by a control is
// recorded for undo and told to every other listener; a change from the device
// updates the raw value. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/Source/UIControl.h"
#include "analyzer/Source/ValueID.h"
#include "analyzer/framework/UString.h"
#include "analyzer/framework/UndoService.h"

class Device;
class UndoListManager;

class Value : public Grandel::Undoable {
 public:
  static constexpr std::int32_t kKindNumber = 0;
  static constexpr std::int32_t kKindText = 1;
  // Flag bits of a change that ask for it to be ganged across the device's channels.
  static constexpr std::int32_t kGangFlags = 0x707;

  // The text of a raw value.
  class StringDisplay {
   public:
    virtual ~StringDisplay() = default;
    virtual UString Format(Value* value, float raw) = 0;
  };

  Value(Device* device, ValueID id);
  ~Value() override;

  void ApplyUndoItem(const Grandel::UndoItem* item) override;
  virtual void GetDisplayPair(float* display, std::int32_t* extra);
  virtual float GetDisplay();
  virtual void SetFromControl(float display, std::int32_t flags, UIControl* originator);
  virtual float GetSecondDisplay();
  virtual float GetRaw();
  virtual void GetRawPair(float* raw, std::int32_t* extra);
  virtual void SetRawFromDevice(float raw, std::int32_t extra);
  virtual void UpdateFromDevice(float raw, std::int32_t extra);
  virtual void UpdateFromDeviceAndNotify(float raw, std::int32_t extra);
  virtual void SetSecondValue(float value);
  virtual float GetSecondValue();
  virtual bool HasActiveListener();
  virtual void NotifyListeners();
  virtual UString GetText();
  virtual UString FormatDisplay(float display);
  virtual UString FormatRaw(float raw);
  virtual float RawToDisplay(float raw);
  virtual float DisplayToRaw(float display);
  virtual void SetWithUndo(float raw, std::int32_t flags, UIControl* originator);

  // The graph kit's name for GetDisplay.
  float GetDisplayValue() { return GetDisplay(); }

  void AddListener(UIControl* control);
  // The listeners left.
  std::int32_t RemoveListener(UIControl* control);
  void SetLabel(const UString& label) { label_ = label; }
  const UString& GetLabel() const { return label_; }
  void NotifyTextChanged();
  void NotifyListenersExcept(float raw, std::int32_t flags, UIControl* except);
  void RecordUndo(float newRaw);

  ValueID GetID() const { return id_; }
  std::int32_t GetKind() const { return kind_; }
  bool HasValue() const { return hasValue_; }
  Device* GetDevice() const { return device_; }
  std::int32_t GetListenerCount() const { return listenerCount_; }
  UndoListManager* GetUndoList() const { return undoList_; }
  void SetUndoList(UndoListManager* undoList) { undoList_ = undoList; }
  void SetStringDisplay(std::unique_ptr<StringDisplay> display) { stringDisplay_ = std::move(display); }
  void SetDisplayZero(bool displayZero) { displayZero_ = displayZero; }
  void SetKind(std::int32_t kind) { kind_ = kind; }
  void SetText(const UString& text) { text_ = text; }

 protected:
  // "%0.2f" of the number, bounded to the 16 bytes a number's text takes.
  static UString FormatNumber(float number);

  std::int32_t kind_ = kKindNumber;
  bool hasValue_ = false;
  bool displayZero_ = false;
  float raw_ = 0.0f;
  float second_ = 0.0f;
  float scaleLow_ = 0.0f;
  float scaleHigh_ = 1.0f;
  UString text_;

 private:
  UString label_;
  std::vector<UIControl*> listeners_;
  std::int32_t listenerCount_ = 0;
  UndoListManager* undoList_ = nullptr;
  Device* device_;
  std::unique_ptr<StringDisplay> stringDisplay_;
  ValueID id_;
};

// Prints the raw value mapped linearly from the input range onto the output
// range with a printf format of one floating-point conversion.
class StringDisplayScalerPrintf final : public Value::StringDisplay {
 public:
  StringDisplayScalerPrintf(float inputLow, float inputHigh, float outputLow, float outputHigh, const UString& format);
  UString Format(Value* value, float raw) override;

 private:
  float inputLow_, inputHigh_, outputLow_, outputHigh_;
  UString format_;
};

// The text of a number as the device model prints it: into 16 bytes at most,
// read in the Macintosh code page. A format that is not one floating-point
// conversion prints nothing.
UString FormatValueText(const std::string& format, double number);
