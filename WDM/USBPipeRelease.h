#pragma once
// Ends a bulk pipe the provider owns: no transfer of it is in flight once
// this returns, and the pointer is left null.

#include <utility>

template <typename Pipe>
void AbortAndRelease(Pipe*& pipe) {
  if (auto* gone = std::exchange(pipe, nullptr)) {
    gone->Abort();
    gone->Release();
  }
}
