/*
 * Test producer and consumer bodies for the transfer engine, sharing one process-wide StreamScript
 * that ResetScript must prepare before each run. The reader stamps each committed slot with its
 * sequence number until `slots` is reached or the ring stops. The writer compares each slot with
 * its own consumed count and tallies mismatches in outOfOrder.
 */
#include "engine/engine_test_bodies.h"

#include "platform/thread.h"

namespace tavtest {

// A function-local static, so every run in the process shares one script and relies on ResetScript
// between runs.
StreamScript& Script() {
    static StreamScript s;
    return s;
}

void ResetScript(std::uint64_t slots) {
    StreamScript& s = Script();
    s.slots = slots;
    s.hold = false;
    s.consumed = 0;
    s.outOfOrder = 0;
    s.readerSawNoPeer = false;
    s.writerSawNoPeer = false;
    s.readerDone = false;
    s.writerDone = false;
}

namespace {
// Spins in 1 ms sleeps after the peer handshake, letting a test stall both sides while `hold` is
// set.
void Hold() {
    while (Script().hold.load()) tav::platform::SleepMs(1);
}
}  // namespace

// Each slot carries its sequence number in its fields and at both ends of
// its buffer.
void TestReader(tav::TransferRun& e) {
    StreamScript& s = Script();
    if (!tav::AwaitPeer(e, tav::ThreadRole::kPartitionReader)) {
        s.readerSawNoPeer = true;
        tav::EndReaderThread(e);
        s.readerDone = true;
        return;
    }
    Hold();
    // With slots 0 the loop only ends when WaitFreeSlot returns a negative index.
    for (std::uint64_t seq = 0; s.slots == 0 || seq < s.slots; ++seq) {
        int index = tav::WaitFreeSlot(e);
        if (index < 0) {
            tav::StopSeen(e);
            break;
        }
        tav::ExtentSlot& slot = e.ring.slots[static_cast<size_t>(index)];
        // Three consecutive slots share a record: six slots give the writer recordsSeen 2.
        slot.mftRecord = seq / 3;
        slot.runIndex = static_cast<std::uint16_t>(seq);
        slot.offsetInRun = seq;
        slot.chunkBytes = tav::ExtentSlot::kBufferBytes;
        std::memcpy(slot.buffer.get(), &seq, sizeof seq);
        std::memcpy(slot.buffer.get() + tav::ExtentSlot::kBufferBytes - sizeof seq, &seq, sizeof seq);
        tav::CommitSlot(e);
    }
    tav::EndReaderThread(e);
    s.readerDone = true;
}

void TestWriter(tav::TransferRun& e) {
    StreamScript& s = Script();
    e.recordsSeen = 0;
    e.doneBytes = 0;
    if (!tav::AwaitPeer(e, tav::ThreadRole::kPartitionWriter)) {
        s.writerSawNoPeer = true;
        tav::CloseRing(e);
        tav::EndWriterThread(e);
        s.writerDone = true;
        return;
    }
    Hold();
    // All ones, so the first slot always counts as a new record.
    std::uint64_t lastRecord = ~0ull;
    for (;;) {
        int index = tav::WaitHeadSlot(e, 200);
        if (index < 0) break;
        tav::ExtentSlot& slot = e.ring.slots[static_cast<size_t>(index)];
        const std::uint64_t expect = s.consumed.load();
        std::uint64_t head, tail;
        std::memcpy(&head, slot.buffer.get(), sizeof head);
        std::memcpy(&tail, slot.buffer.get() + tav::ExtentSlot::kBufferBytes - sizeof tail, sizeof tail);
        if (slot.offsetInRun != expect || head != expect || tail != expect ||
            slot.runIndex != static_cast<std::uint16_t>(expect))
            ++s.outOfOrder;
        if (slot.mftRecord != lastRecord) {
            ++e.recordsSeen;
            lastRecord = slot.mftRecord;
        }
        e.doneBytes += slot.chunkBytes;
        ++s.consumed;
        tav::RetireSlot(e);
    }
    tav::CloseRing(e);
    std::int32_t none = 0;
    // Records kEngineFinished only if no error is already set.
    e.error.compare_exchange_strong(none, tav::kEngineFinished);
    tav::EndWriterThread(e);
    s.writerDone = true;
}

}  // namespace tavtest
