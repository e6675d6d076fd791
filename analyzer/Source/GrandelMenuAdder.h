#pragma once
// One link of the chain of objects that contribute menus to the menu bar,
// towards the application at its top.

#include <cstdint>

#include "analyzer/framework/MenuHandle.h"

class GrandelMenuAdder {
 public:
  explicit GrandelMenuAdder(GrandelMenuAdder* next) : next_(next) {}
  virtual ~GrandelMenuAdder() = default;
  GrandelMenuAdder(const GrandelMenuAdder&) = delete;
  GrandelMenuAdder& operator=(const GrandelMenuAdder&) = delete;

  // The set of menus changed.
  virtual void RebuildMenus() {
    if (next_) next_->RebuildMenus();
  }
  // Items of a menu changed.
  virtual void UpdateMenus() {
    if (next_) next_->UpdateMenus();
  }
  // The menus this link contributes.
  virtual std::int32_t GetMenuCount() = 0;
  // The menu at a 0-based index, sharing the link's own.
  virtual Grandel::OSMenuHandle GetMenu(std::int32_t index) = 0;

  GrandelMenuAdder* GetNextAdder() const { return next_; }

 private:
  GrandelMenuAdder* next_;
};
