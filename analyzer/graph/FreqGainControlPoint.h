#pragma once
// An EQ band's handle: its centre frequency across, its gain up, drawn as a
// coloured marker; bound to the band's values it writes them while dragged
// and follows them when they change. Alt-click switches the band off and on.

#include <cstdint>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/framework/PngImage.h"
#include "analyzer/graph/GraphControlPoint.h"

class FreqGainControlPoint : public GraphControlPoint, public UIControl {
 public:
  static constexpr std::int32_t kBandCount = 7;

  FreqGainControlPoint(GraphPane* pane, std::int32_t band);
  ~FreqGainControlPoint() override;

  void MoveTo(float newX, float newY) override;
  Rect GetHitRect() override;
  void DragStarted(std::int32_t modifiers, bool doubleClick) override;
  bool HitTest(const Point& point) override { return HitRectContains(GetHitRect(), point); }
  void Draw(Grandel::DrawingContext& context) override;
  void ValueChanged(Value* value, float display) override;

  // Values bound before are unbound first; any may be null.
  void Bind(ValuePreemptiveWithControlPoints* frequency, ValuePreemptiveWithControlPoints* gain, Value* enable);
  void Unbind();

  // The image column of the band's colour.
  std::int32_t ImageColumn() const;

  ValuePreemptiveWithControlPoints* frequencyValue = nullptr;
  ValuePreemptiveWithControlPoints* gainValue = nullptr;
  Value* enableValue = nullptr;
  std::int32_t band;
  bool disabled = false;
  // The owner's choice while the pointer is over a spectrogram.
  bool large = false;

 private:
  // Cells of 8 × 8: selected handles in the first row, the others below.
  Grandel::PngImage* image;
  // One row of 9 × 9 cells.
  Grandel::PngImage* largeImage;
};
