// A fault-injecting layer under the device calls, for tests that need a
// device that fails on demand, and a witness of the waits the callers make.
#pragma once

#include <cstdint>

#include "platform/device_io.h"

namespace tav::platform {

class IoFaults {
public:
    virtual ~IoFaults() = default;
    // Return true to make the transfer fail with `*error`; `*transferred`
    // may be set to a short count (default 0).
    virtual bool FailRead(Handle, std::uint64_t /*offset*/, std::uint32_t /*length*/,
                          std::uint32_t* /*transferred*/, std::uint32_t* /*error*/) { return false; }
    virtual bool FailWrite(Handle, std::uint64_t /*offset*/, std::uint32_t /*length*/,
                           std::uint32_t* /*transferred*/, std::uint32_t* /*error*/) { return false; }
    // Return true to make every device look unable to transfer directly.
    virtual bool RefuseDirect() { return false; }
    // Told of every SleepMs before it sleeps.
    virtual void OnSleep(std::uint32_t /*ms*/) {}
    // Return true to have SleepMs return at once (a fuzz target cannot wait
    // a retry's pause on every failed read).
    virtual bool SkipSleep() { return false; }
};

// Installs `faults` process-wide (nullptr removes it). Not for production use.
void SetIoFaults(IoFaults* faults);
IoFaults* CurrentIoFaults();

}  // namespace tav::platform
