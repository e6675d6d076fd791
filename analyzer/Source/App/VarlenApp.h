/*
 * Ties the program's start and end together: the application owns the device list, the list owns
 * the controller, and quit requests travel back up through VarlenAppClient. The application
 * answers the framework's menu questions from the list, which puts its File menu first and counts
 * the controller's menus on top. Building a VarlenApp therefore builds the whole chain, and
 * destroying it takes the chain down.
 */
#pragma once
// The application object, its list of devices (the one ghost device) with the
// File menu, and the way out: every road ends in QuitApplication.

#include <memory>

#include "analyzer/Source/App/DeviceController.h"
#include "analyzer/Source/GrandelMenuAdder.h"
#include "analyzer/framework/Application.h"
#include "analyzer/framework/MenuHandle.h"
#include "analyzer/framework/RequestHandler.h"

class VarlenAppClient {
 public:
  virtual ~VarlenAppClient() = default;
  virtual void QuitApplication() = 0;
};

class DeviceListManager : public GrandelMenuAdder, public DeviceListManagerClient, public Grandel::RequestHandler {
 public:
  // Has to equal the kClose in WindowManagerSonoptic.cpp, or the window manager would no longer
  // recognise the File menu's Close.
  static constexpr Grandel::Command kClose{2, 2};
  static constexpr Grandel::Command kQuit{2, 5};

  DeviceListManager(Grandel::RequestHandler* next, GrandelMenuAdder* nextAdder, VarlenAppClient* app,
                    DeviceParts parts = {});
  ~DeviceListManager() override;

  void UpdateMenus() override;
  std::int32_t GetMenuCount() override;
  Grandel::OSMenuHandle GetMenu(std::int32_t index) override;
  void WindowActivationChanged(DeviceController*, bool) override {}
  void DeviceControllerClosing(DeviceController*) override;
  bool CanHandle(const Grandel::Command& command) override;
  bool HandleCommand(const Grandel::Command& command) override;

  void RebuildFileMenu();
  DeviceController* Controller() const { return controller_.get(); }
  Grandel::OSMenuHandle& FileMenu() { return file_; }

 private:
  // Not owned, and may be null; then commands are still taken but nothing quits.
  VarlenAppClient* app_;
  Grandel::OSMenuHandle file_;
  std::unique_ptr<DeviceController> controller_;
};

class VarlenApp : public Grandel::Application,
                  public Grandel::RequestHandler,
                  public GrandelMenuAdder,
                  public VarlenAppClient {
 public:
  VarlenApp(const Grandel::AppStartInfo& start, DeviceParts parts = {});
  ~VarlenApp() override;

  void Quit() override;
  void Starting() override;
  int GetMenuCount() override { return lists_.GetMenuCount(); }
  Grandel::OSMenuHandle GetMenu(int index) override { return lists_.GetMenu(index); }
  void ActivationChanged(bool) override {}
  void RebuildMenus() override { Grandel::Application::RebuildMenus(); }
  void QuitApplication() override;

  DeviceListManager& Lists() { return lists_; }

 private:
  // Built after the base classes, whose addresses its constructor receives.
  DeviceListManager lists_;
};
