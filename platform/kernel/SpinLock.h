#pragma once
// Spin locks raise the holder to dispatch level for as long as they are held.
// A processor at dispatch level runs no other thread, but here the holder is
// an ordinary thread the machine may preempt, also for a real-time thread
// (an interrupt's deferred call, the audio pacer) that then waits for the
// lock: a waiter therefore runs the holder at its own priority until the
// holder lets go, as the kernel does for a priority-inheriting futex; the
// lock word holds the holder's thread id. Taking and releasing a free lock
// stays in user space.

#include "platform/kernel/KernelTypes.h"

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
