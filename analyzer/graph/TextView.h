#pragma once
// One line of text in a view (labels, axis numbers, readouts) at a chosen
// alignment, optionally placed by its baseline; clicks on it go to a client,
// which lets a label open its control's menu or press its check box.

#include <cstdint>
#include <memory>

#include "analyzer/framework/TextLayout.h"
#include "analyzer/framework/View.h"

class TextView : public Grandel::View {
 public:
  static constexpr std::int32_t kAlignLeft = 1;
  static constexpr std::int32_t kAlignCentre = 2;
  static constexpr std::int32_t kAlignRight = 3;

  class Client {
   public:
    virtual ~Client() = default;
    virtual void LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) = 0;
    virtual void LabelMouseUp(TextView* label, std::int32_t modifiers) = 0;
  };

  TextView();

  void Draw(Grandel::DrawingContext& context) override;
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseUp(int modifiers) override;

  // The text's place is fixed here and by SetFontSize: set the alignment and
  // the baseline before.
  void SetText(const UString& text);
  void SetFontSize(std::int32_t size);
  void SetColor(const Color& color);
  // Left-aligned views only.
  void SizeToText();
  void SetClient(Client* newClient) { client = newClient; }
  Point ComputeTextOffset() const;
  Point GetTextOffset() const { return textOffset; }
  Grandel::TextLayout* GetLayout() const { return layout.get(); }

  std::int32_t alignment = kAlignLeft;
  bool clickable = true;
  bool baselineMode = false;
  // The baseline's y in the view, in baseline mode.
  float baselineOffset = 0;

 private:
  void Relayout();

  std::unique_ptr<Grandel::TextLayout> layout;
  Point textOffset;
  Client* client = nullptr;
};
