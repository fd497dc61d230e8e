/*
 * Holds one process-wide pointer to the active IoFaults hooks, which the caller owns; null means
 * no faults are injected.
 */
#include "platform/fault_injection.h"

#include <atomic>

namespace tav::platform {
namespace {
std::atomic<IoFaults*> g_faults{nullptr};
}

void SetIoFaults(IoFaults* faults) { g_faults.store(faults); }
IoFaults* CurrentIoFaults() { return g_faults.load(std::memory_order_relaxed); }

}  // namespace tav::platform
