/*
 * Drops references to a shared object; exceptions during freeing are logged, not passed on.
 */
#include "WDM/RefCountedObject.h"

#include "WDM/DebugLog.h"

void RefCountedObject::Release() {
  if (fRefCount.fetch_sub(1) - 1 > 0) return;
  try {
    FreeRefCountedObject();
    delete this;
  } catch (...) {
    QUVO_LOG("Exception freeing RefCountedObject!\n");
  }
}
