#pragma once
// The application's undo list: changes of labelled values made in quick
// succession form one undo step named by the first of them; the step closes
// 0.4 s to 0.5 s after the last change of the burst. GUI thread only.

#include "analyzer/Source/GrandelMenuAdder.h"
#include "analyzer/framework/Timer.h"
#include "analyzer/framework/UndoService.h"

// Not copyable, as its undo service is not.
class UndoListManager : public Grandel::UndoService, public Grandel::Timer, public GrandelMenuAdder {
 public:
  // How long after a change its step closes, and how far the deadline must
  // have come before a change moves it.
  static constexpr double kClosingDelay = 0.5;
  static constexpr double kRestartSlack = 0.1;

  explicit UndoListManager(GrandelMenuAdder* next);
  ~UndoListManager() override;

  // A recorded change of a labelled value happens now.
  void ChangeMade(UString label);
  void Fire() override;

  // Contributes no menu.
  std::int32_t GetMenuCount() override { return 0; }
  Grandel::OSMenuHandle GetMenu(std::int32_t) override { return Grandel::OSMenuHandle::None(); }
  bool IsGroupOpen() const { return groupOpen_; }

 private:
  bool groupOpen_ = false;
  double lastRestartTime_ = 0.0;
};
