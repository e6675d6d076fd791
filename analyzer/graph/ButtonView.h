#pragma once
// The control panels' buttons: a view with four states that asks its client
// before every change. A toggle button flips at the release of a press that
// stays inside it; a momentary one falls back to off at every release.

#include <cstdint>

#include "analyzer/framework/View.h"

enum ButtonState : std::int32_t {
  kButtonOff = 0,
  kButtonOn = 1,
  // Held on a button that was on; off at the release.
  kButtonPressedOff = 2,
  // Held on a button that was off, or on any momentary button.
  kButtonPressedOn = 3,
};

class ButtonView : public Grandel::View {
 public:
  static constexpr std::int32_t kAlt = 0x800;

  class Client {
   public:
    virtual ~Client() = default;
    // False refuses the requested state.
    virtual bool ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) = 0;
  };

  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& point, int modifiers) override;
  void MouseUp(int modifiers) override;
  // True without a client.
  virtual bool AllowStateChange(std::int32_t newState, std::int32_t modifiers);

  // Sets the state without asking anybody.
  void SetState(std::int32_t newState);
  void SetClient(Client* newClient) { client = newClient; }
  // A refused request keeps the state; the button is redrawn either way.
  void ChangeState(std::int32_t newState, std::int32_t modifiers);
  std::int32_t GetState() const { return state; }

  bool active = true;
  bool momentary = false;

 protected:
  bool AskClient(std::int32_t newState, std::int32_t modifiers);

  Client* client = nullptr;
  std::int32_t state = kButtonOff;
};
