// Throughput of the extent ring: a producer thread fills 4 MiB slots and a
// consumer thread empties them, through the engine's own starter, slot
// protocol and semaphore. Prints MiB/s and slots/s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/transfer_engine.h"

namespace {

// Slots the producer fills in each run; main replaces this with argv[1], read as decimal. At the
// default, 20000 slots of 4 MiB carry 80000 MiB.
std::uint64_t g_slots = 20000;
bool g_touch = true;  // write and read the whole buffer, as a real transfer would
// Set by the consumer at the end of each run. The value main prints is therefore the sum from the
// last run, the one with touched buffers.
std::uint64_t g_checksum = 0;

// Fills g_slots slots in order and tags each with its index. A negative index from WaitFreeSlot
// ends the loop early. EndReaderThread is reached on every path, including when the peer never
// arrives.
void Producer(tav::TransferRun& e) {
    if (!tav::AwaitPeer(e, tav::ThreadRole::kPartitionReader)) {
        tav::EndReaderThread(e);
        return;
    }
    for (std::uint64_t i = 0; i < g_slots; ++i) {
        int index = tav::WaitFreeSlot(e);
        if (index < 0) break;
        tav::ExtentSlot& s = e.ring.slots[static_cast<size_t>(index)];
        s.mftRecord = i;
        s.chunkBytes = tav::ExtentSlot::kBufferBytes;
        // Every byte gets the index's low byte, so slot 300 is filled with 44. An untouched run
        // writes only the eight bytes of the index.
        if (g_touch) std::memset(s.buffer.get(), static_cast<int>(i & 0xFF), s.chunkBytes);
        else std::memcpy(s.buffer.get(), &i, sizeof i);
        tav::CommitSlot(e);
    }
    tav::EndReaderThread(e);
}

// Empties slots until WaitHeadSlot gives a negative index. It then stores the sum, closes the ring
// and sets kEngineFinished before ending the writer thread. The ring is also closed before the
// thread ends when the peer never arrives.
void Consumer(tav::TransferRun& e) {
    if (!tav::AwaitPeer(e, tav::ThreadRole::kPartitionWriter)) {
        tav::CloseRing(e);
        tav::EndWriterThread(e);
        return;
    }
    std::uint64_t sum = 0;
    for (;;) {
        int index = tav::WaitHeadSlot(e, 200);
        if (index < 0) break;
        tav::ExtentSlot& s = e.ring.slots[static_cast<size_t>(index)];
        if (g_touch) {
            const auto* p = reinterpret_cast<const std::uint64_t*>(s.buffer.get());
            // A full 4 MiB slot holds 524288 words. Stepping by 512 reads 1024 of them.
            for (std::uint32_t k = 0; k < s.chunkBytes / 8; k += 512) sum += p[k];  // one word per 4 KiB page
        }
        sum += s.mftRecord;
        e.doneBytes += s.chunkBytes;
        tav::RetireSlot(e);
    }
    g_checksum = sum;
    tav::CloseRing(e);
    e.error = tav::kEngineFinished;
    tav::EndWriterThread(e);
}

// Makes Producer and Consumer the two threads of a copy, starts a copy from an otherwise default
// request and waits for it to end. The seconds returned include the start-up. A failed start ends
// the process with status 1.
double Run() {
    tav::ThreadsFor(tav::TransferKind::kCopy) = {&Producer, &Consumer};
    auto t0 = std::chrono::steady_clock::now();
    tav::TransferRequest request;
    request.kind = tav::TransferKind::kCopy;
    std::shared_ptr<tav::TransferRun> run;
    if (tav::StartTransfer(std::move(request), &run) != tav::kStartOk) {
        std::fprintf(stderr, "start failed\n");
        std::exit(1);
    }
    tav::WaitForRunEnd(*run);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_slots = std::strtoull(argv[1], nullptr, 10);
    const double mib = static_cast<double>(g_slots) * 4.0;
    // Runs hand-over only first, then with buffers written and read, both with the same slot
    // count.
    for (bool touch : {false, true}) {
        g_touch = touch;
        double s = Run();
        std::printf("%-34s %8llu slots of 4 MiB in %7.3f s: %9.0f MiB/s, %9.0f slots/s\n",
                    touch ? "hand-over, buffers written+read:" : "hand-over only:",
                    static_cast<unsigned long long>(g_slots), s, mib / s, static_cast<double>(g_slots) / s);
    }
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(g_checksum));
    return 0;
}
