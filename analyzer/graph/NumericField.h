#pragma once
// A value shown as text, changed by dragging with a hidden cursor, by the
// wheel, or by a double-click back to its default. Every change the mouse
// makes is proposed to the client, which accepts or refuses it; without a
// client the mouse changes nothing.

#include <cstdint>
#include <memory>

#include "analyzer/framework/View.h"
#include "analyzer/graph/NumericFieldStrategies.h"

class NumericFieldClient {
 public:
  virtual ~NumericFieldClient() = default;
  // True accepts the proposed value.
  virtual bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) = 0;
};

class NumericField : public Grandel::View {
 public:
  NumericField();
  ~NumericField() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void ScrollWheel(const Point& point, int modifiers, int zero, int delta) override;
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& movement, int modifiers) override;
  void MouseUp(int modifiers) override;

  // Shows the value as given: neither limited nor proposed.
  virtual void SetValue(float value);
  virtual void SetTextRect(const Point& origin, const Size& size);
  virtual void SetTextFont(std::int32_t kind, std::int32_t size);
  virtual void SetTextAlignment(std::int32_t code);
  virtual void SetBackgroundColor(const Color& color);
  virtual void SetTextColor(const Color& color);
  // Stores the value, without a redraw, when the client accepts it.
  virtual bool RequestValue(float value, std::int32_t modifiers);

  void SetClient(NumericFieldClient* client) { client_ = client; }
  // Owned from here on; a lent object of the kind is dropped.
  void SetIncrementor(Incrementor* incrementor);
  void SetMouseTrackWarper(MouseTrackWarper* warper);
  void SetStringDisplay(StringDisplay* display);
  // Lent by the owner, used before an owned one, never deleted; the owned
  // object of the kind is deleted.
  void BorrowMouseTrackWarper(MouseTrackWarper* warper);
  void BorrowStringDisplay(StringDisplay* display);
  // Stored only: the shown value is not limited.
  void SetRange(float minimum, float maximum);
  void SetDefaultValue(float value) { defaultValue_ = value; }

  float GetValue() const { return value_; }
  bool IsTracking() const { return tracking_; }
  Size GetTextSize() const { return textSize_; }
  std::int32_t GetTextAlignment() const { return textAlignment_; }
  UString CurrentText();

 private:
  void ApplyFont();
  MouseTrackWarper* WarperInUse() const;
  StringDisplay* DisplayInUse() const;

  NumericFieldClient* client_ = nullptr;
  float value_ = 0.0f;
  float defaultValue_ = 0.0f;
  float minimum_ = -1.0f;
  float maximum_ = 1.0f;
  bool tracking_ = false;
  Point textOrigin_;
  Size textSize_;
  std::int32_t fontKind_ = 1;
  std::int32_t fontSize_ = 11;
  std::int32_t textAlignment_ = 2;
  Color backgroundColor_{0, 0, 0, 1};
  Color textColor_{1, 1, 1, 1};
  std::unique_ptr<Incrementor> incrementor_;
  std::unique_ptr<MouseTrackWarper> warper_;
  std::unique_ptr<StringDisplay> display_;
  MouseTrackWarper* borrowedWarper_ = nullptr;
  StringDisplay* borrowedDisplay_ = nullptr;
};
