#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/portcls/Midi.h"

namespace {

class ServiceGroup final : public IServiceGroup {
 public:
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IServiceSink) &&
        !IsEqualGUID(iid, IID_IServiceGroup)) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IServiceGroup*>(this);
    return STATUS_SUCCESS;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Members are called outside the lock, each held by a reference, so a
  // member may leave the group from its own service. A group of a few members
  // is serviced without allocating: it runs on interrupt paths.
  void RequestService() override {
    boost::container::small_vector<PSERVICESINK, 4> members;
    {
      std::lock_guard guard(lock_);
      members.assign(members_.begin(), members_.end());
      for (auto* member : members) member->AddRef();
    }
    for (auto* member : members) {
      member->RequestService();
      member->Release();
    }
  }

  NTSTATUS AddMember(PSERVICESINK sink) override {
    if (!sink) return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(lock_);
    if (std::find(members_.begin(), members_.end(), sink) != members_.end()) return STATUS_SUCCESS;
    sink->AddRef();
    members_.push_back(sink);
    return STATUS_SUCCESS;
  }

  void RemoveMember(PSERVICESINK sink) override {
    PSERVICESINK removed = nullptr;
    {
      std::lock_guard guard(lock_);
      auto found = std::find(members_.begin(), members_.end(), sink);
      if (found == members_.end()) return;
      removed = *found;
      members_.erase(found);
    }
    removed->Release();
  }

 private:
  ~ServiceGroup() {
    for (auto* member : members_) member->Release();
  }

  std::atomic<ULONG> references_{1};
  // Notifications come on interrupt paths, members join and leave on ordinary threads.
  platform::PriorityInheritingMutex lock_;
  std::vector<PSERVICESINK> members_;
};

}  // namespace

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* group, PUNKNOWN outerUnknown) {
  if (!group) return STATUS_INVALID_PARAMETER;
  (void)outerUnknown;
  *group = new (std::nothrow) ServiceGroup;
  return *group ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
