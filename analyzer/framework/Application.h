#pragma once
// The program's one application object: its instance, icons and name, the
// menu bar, and the message loop that feeds accelerators, activation and
// window messages to the framework.

#include <cstdint>

#include "analyzer/framework/Command.h"
#include "analyzer/framework/MenuBar.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"
#include "platform/gui/Messages.h"

namespace Grandel {

struct AppStartInfo {
  HINSTANCE instance;
  HINSTANCE previousInstance;
  const char* commandLine;
  int showCommand;
  HICON largeIcon;
  HICON smallIcon;
};

// The program-wide name the application copies when it is built.
UString& ApplicationNameString();

class Application : Noncopyable<> {
 public:
  explicit Application(const AppStartInfo& start);
  virtual ~Application();

  virtual UString GetName();
  // Starting, then the loop until WM_QUIT; answers 0.
  virtual int Run();
  virtual void Quit();
  virtual void Starting();
  virtual void RebuildMenus();
  virtual int GetMenuCount();
  virtual OSMenuHandle GetMenu(int index);
  virtual void ActivationChanged(bool active);
  // Handles messages until the time has passed on the framework's clock. A
  // WM_QUIT ends it at once and is posted again for the loop outside.
  virtual void RunFor(unsigned milliseconds);

  void SetActive(bool active);
  // The command of an accelerator identifier; {0, 0} when unknown.
  Command CommandForAccelerator(std::uint16_t identifier) const;

  HINSTANCE GetInstance() const;
  HICON GetLargeIcon() const;
  HICON GetSmallIcon() const;
  MenuBar& GetMenuBar();

  // The live application, or null.
  static Application* Get();
  static bool IsActive();
  // The message most recently dispatched by a loop of the application.
  static const MSG& LastMessage();

 private:
  struct AppData;
  void Handle(MSG& message);

  AppData* data_;
};

}  // namespace Grandel
