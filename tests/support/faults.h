// Devices that fail on demand, under the platform layer.
#pragma once

#include <cstdint>

#include "platform/fault_injection.h"

namespace tavtest {

// Every read at or past byte `from` of any device fails with EIO.
struct FailReadsFrom : tav::platform::IoFaults {
    std::uint64_t from;
    explicit FailReadsFrom(std::uint64_t f) : from(f) {}
    bool FailRead(tav::platform::Handle, std::uint64_t offset, std::uint32_t, std::uint32_t* done,
                  std::uint32_t* err) override {
        if (offset < from) return false;
        *done = 0;
        *err = 5;
        return true;
    }
};

}  // namespace tavtest
