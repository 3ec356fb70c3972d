// The runtime's locks: one kernel critical section per shared table, made at start-up and
// deleted at shut-down.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {
KernelLock locks[kLockCount];
bool locksReady;
}  // namespace

void LocksStartUp() {
    for (KernelLock& lock : locks) InitializeCriticalSection(&lock);
    locksReady = true;
}

void LocksShutDown() {
    if (!locksReady) return;
    locksReady = false;
    for (KernelLock& lock : locks) DeleteCriticalSection(&lock);
}

// Before start-up and after shut-down there is no lock to take, and no other thread can be
// inside the runtime, so those calls go unlocked.
void Lock(LockId id) {
    if (locksReady) EnterCriticalSection(&locks[id]);
}

void Unlock(LockId id) {
    if (locksReady) LeaveCriticalSection(&locks[id]);
}

}  // namespace runtime
