// Per-thread data: one thread-local slot holds each thread's record, allocated from the
// runtime's heap when the thread attaches or when it first needs one.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

uint32_t slot = kTlsOutOfIndexes;
uint32_t liveRecords;

void CountRecord(int change) {
    Lock(kLockThreads);
    liveRecords += change;
    Unlock(kLockThreads);
}

bool CreateThreadData() {
    auto* data = static_cast<ThreadData*>(AllocateUnrecorded(sizeof(ThreadData)));
    if (!data) return false;
    data->threadId = GetCurrentThreadId();
    data->lastError = kErrorNone;
    if (!TlsSetValue(slot, data)) {
        Release(data);
        return false;
    }
    CountRecord(1);
    return true;
}

}  // namespace

bool ThreadsStartUp() {
    liveRecords = 0;
    slot = TlsAlloc();
    if (slot == kTlsOutOfIndexes) return false;
    if (!CreateThreadData()) {
        TlsFree(slot);
        slot = kTlsOutOfIndexes;
        return false;
    }
    return true;
}

void ThreadsShutDown() {
    if (slot == kTlsOutOfIndexes) return;
    ThreadDetach();
    TlsFree(slot);
    slot = kTlsOutOfIndexes;
    liveRecords = 0;  // other threads' records go with the heap
}

void ThreadAttach() {
    if (slot != kTlsOutOfIndexes && !TlsGetValue(slot)) CreateThreadData();
}

void ThreadDetach() {
    if (slot == kTlsOutOfIndexes) return;
    auto* data = static_cast<ThreadData*>(TlsGetValue(slot));
    if (!data) return;
    TlsSetValue(slot, nullptr);
    Release(data);
    CountRecord(-1);
}

ThreadData* PeekThreadData() {
    if (slot == kTlsOutOfIndexes) return nullptr;
    return static_cast<ThreadData*>(TlsGetValue(slot));
}

ThreadData* CurrentThreadData() {
    if (ThreadData* data = PeekThreadData()) return data;
    if (slot == kTlsOutOfIndexes || !CreateThreadData()) Fatal(kFatalThreadData);
    return static_cast<ThreadData*>(TlsGetValue(slot));
}

uint32_t LiveThreadData() { return liveRecords; }

// Making a thread's record allocates without recording errors, so this cannot recurse.
void SetLastRuntimeError(uint32_t code) {
    if (slot == kTlsOutOfIndexes) return;
    CurrentThreadData()->lastError = code;
}

}  // namespace runtime
