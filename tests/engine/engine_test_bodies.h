// Small producer and consumer thread bodies that drive the engine's
// protocol the way the real reader and writer threads do.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/transfer_engine.h"

namespace tavtest {

struct StreamScript {
    std::uint64_t slots = 0;              // how many slots the producer commits (0: until stopped)
    std::atomic<bool> hold{false};        // both sides wait while set
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<std::uint64_t> outOfOrder{0};
    std::atomic<bool> readerSawNoPeer{false};
    std::atomic<bool> writerSawNoPeer{false};
    std::atomic<bool> readerDone{false};
    std::atomic<bool> writerDone{false};
};

StreamScript& Script();
void ResetScript(std::uint64_t slots);

void TestReader(tav::TransferRun& run);
void TestWriter(tav::TransferRun& run);

inline void InstallTestBodies() {
    for (auto kind : {tav::TransferKind::kCopy, tav::TransferKind::kBackup, tav::TransferKind::kRestore})
        tav::ThreadsFor(kind) = {&TestReader, &TestWriter};
}

}  // namespace tavtest
