#pragma once
// The pop-up selectors of the setup panel's strip: the analysis tool, the
// capture driver, and the left and right input. Each draws its current
// choice on the long menu button and pops its menu up at its corner.

#include <cstdint>
#include <map>

#include "analyzer/Source/ChannelEntry.h"
#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/framework/View.h"

class SNGhostSetup;

class SNSelectMenu : public Grandel::View, public Grandel::DynamicMenu {
 public:
  static constexpr float kWidth = 120;
  static constexpr float kHeight = 21;

  explicit SNSelectMenu(SNGhostSetup* owner);
  ~SNSelectMenu() override;

  void Draw(Grandel::DrawingContext& context) override;
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;

 protected:
  virtual UString ShownText() const = 0;
  // Fewer items than this and the menu does not open.
  virtual int ItemsToOpen() const { return 2; }
  virtual void AfterPopUp();

  SNGhostSetup* owner_;
  std::int32_t selected_ = -1;
};

class SNScopeSelectMenu : public SNSelectMenu {
 public:
  using SNSelectMenu::SNSelectMenu;
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

 protected:
  UString ShownText() const override { return GetSelectedItemText(); }
};

class SNDeviceSelectMenu : public SNSelectMenu {
 public:
  using SNSelectMenu::SNSelectMenu;
  void Rebuild(const std::vector<DeviceInfo>& drivers, const DeviceInfo& current);
  void SelectByName(const UString& name);
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

 protected:
  UString ShownText() const override;
  int ItemsToOpen() const override { return 1; }
  void AfterPopUp() override;

 private:
  std::map<std::int32_t, DeviceInfo> entries_;
};

class SNInputSelectMenu : public SNSelectMenu {
 public:
  using SNSelectMenu::SNSelectMenu;
  void Rebuild(const std::vector<ChannelEntry>& channels, const ChannelEntry& current);
  void SelectChannel(std::int32_t index);
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

 protected:
  UString ShownText() const override;

 private:
  std::map<std::int32_t, ChannelEntry> entries_;
};
