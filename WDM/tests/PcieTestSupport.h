#pragma once
// Pieces shared by the PCI Express provider's tests and benchmark: the started
// device's resources as port class hands them over, and a log of asynchronous
// command completions.

#include <mutex>
#include <vector>

#include "WDM/DeviceCommand.h"
#include "platform/portcls/PortClass.h"

namespace pcie_testing {

class FixedResourceList final : public IResourceList {
 public:
  explicit FixedResourceList(const CM_RESOURCE_LIST& list) : list_(list) {}
  NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_NOT_SUPPORTED; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  ULONG NumberOfEntries() override { return list_.Count; }
  PCM_RESOURCE_LIST TranslatedList() override { return &list_; }
  PCM_RESOURCE_LIST UntranslatedList() override { return &list_; }

 private:
  CM_RESOURCE_LIST list_;
};

struct CompletionLog {
  std::mutex lock;
  std::vector<NTSTATUS> statuses;

  static void Routine(NTSTATUS status, void* context, DeviceCommand* command) {
    auto* self = static_cast<CompletionLog*>(context);
    {
      std::lock_guard guard(self->lock);
      self->statuses.push_back(status);
    }
    command->Release();
  }
  std::vector<NTSTATUS> Taken() {
    std::lock_guard guard(lock);
    return statuses;
  }
};

}  // namespace pcie_testing
