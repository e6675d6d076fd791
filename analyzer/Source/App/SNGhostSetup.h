#pragma once
// The Setup window's content: a strip of selectors (tool, driver, left and
// right input) and, below it, the tool area holding the one tool window. A
// tool goes to the window manager, a driver to the capture, an input to the
// capture and to the device's values 16 and 17; the panel hears back from
// the capture (new inputs, the interface measured) and from the device
// (values 16 and 17). A notice above the selectors says which interface went
// and which is shown now.

#include <array>
#include <cstdint>
#include <memory>

#include "analyzer/Source/ChannelEntry.h"
#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/Source/App/ScopeTextView.h"
#include "analyzer/Source/App/SelectorMenus.h"
#include "analyzer/Source/StreamListener.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/View.h"

class Device;
class DeviceControllerClient;
class WindowManager;
namespace Grandel {
class Preference;
}

class SNGhostSetup : public UIControl,
                     public Grandel::View,
                     public Grandel::RequestHandler,
                     public StreamListener::Selector {
 public:
  static constexpr float kToolAreaTop = 115;

  SNGhostSetup(Grandel::RequestHandler* next, Device* device, Grandel::View& parent, WindowManager* windowManager,
               DeviceControllerClient* owner);
  // No longer the capture's selector; stops listening to the device.
  ~SNGhostSetup() override;

  void ListenToDevice();
  void LoadSelection(const Grandel::Preference& preference);
  void ApplySelection(bool force);
  void ReadSelection();
  void DriverChosen(SNDeviceSelectMenu* menu, const DeviceInfo& entry);
  void InputChosen(SNInputSelectMenu* menu, std::int32_t index, const ChannelEntry& entry);
  void ToolChosen(std::int32_t tool);

  void Draw(Grandel::DrawingContext& context) override;
  void ValueChanged(Value* value, float display) override;
  bool WantsUpdates() override { return true; }
  void DriversChanged(const std::vector<DeviceInfo>& drivers) override;
  void ChannelsChanged(const std::vector<ChannelEntry>& channels) override;
  void InterfaceNoticeChanged(const UString& notice) override;
  const UString& InterfaceNotice() const { return notice_; }
  bool ResignFocus() override { return true; }

  StreamListener* Listener() const;
  Grandel::View& ToolArea() { return toolArea_; }
  const UString& DriverName() const { return driverName_; }
  std::int32_t ToolChoice() const { return tool_; }
  std::int32_t LeftChoice() const { return left_; }
  std::int32_t RightChoice() const { return right_; }
  SNScopeSelectMenu& AnalysisMenu() { return *analysisMenu_; }
  SNDeviceSelectMenu& DriverMenu() { return *driverMenu_; }

 private:
  void StopListening();

  Device* device_;
  WindowManager* windowManager_;
  DeviceControllerClient* owner_;
  Value* leftValue_ = nullptr;
  Value* rightValue_ = nullptr;
  UString driverName_;
  std::int32_t tool_ = 0;
  std::int32_t left_ = 0;
  std::int32_t right_ = 1;
  bool applying_ = false;
  std::array<std::unique_ptr<ScopeTextView>, 5> labels_;
  UString notice_;
  ScopeTextView noticeLabel_;
  std::unique_ptr<SNScopeSelectMenu> analysisMenu_;
  std::unique_ptr<SNDeviceSelectMenu> driverMenu_;
  std::unique_ptr<SNInputSelectMenu> leftMenu_;
  std::unique_ptr<SNInputSelectMenu> rightMenu_;
  Grandel::View toolArea_;
};
