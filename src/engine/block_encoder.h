// Writes a version-2 image strictly in order: the clear bytes put into it
// are cut into blocks, compressed on worker threads (or stored plain when
// compression is off or a block does not shrink), and handed on in order,
// each behind its header; Finish adds the end record with the index.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/image_blocks.h"
#include "engine/image_digest.h"
#include "platform/compression.h"

namespace tav {

class BlockEncoder {
public:
    // Where the image's bytes go, in order; false stops the image.
    using Sink = std::function<bool(const void* data, std::uint32_t length)>;

    // `level` 0 stores every block plain; otherwise a zstd level. The
    // header's counts are set by `header` (its version and block size are
    // the encoder's own); it is written with the first bytes.
    BlockEncoder(int level, const ContainerHeader& header, Sink sink);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    bool Put(const void* data, std::uint32_t length);
    // The last block, the end record and trailer. `runs` and `dataBytes`
    // are the totals the end record carries.
    bool Finish(std::uint64_t runs, std::uint64_t dataBytes);
    // Image bytes handed to the sink so far.
    std::uint64_t Written() const { return written_; }
    // Once finished: the end record's hash (of every byte before it).
    const std::array<std::uint8_t, 16>& EndHash() const { return endHash_; }

private:
    struct Job {
        std::vector<std::uint8_t> clear;
        std::uint32_t clearBytes = 0;
        std::vector<std::uint8_t> stored;
        std::uint32_t storedBytes = 0;
        BlockStorage storage = BlockStorage::kPlain;
        std::uint64_t number = 0;
        std::array<std::uint8_t, kBlockHeaderBytes> header{};
        bool done = false;
    };
    bool Emit(const void* data, std::uint32_t length);
    // Hands the filled block on: to a worker, or packed here.
    bool Seal();
    // Writes out the oldest block once it is packed.
    bool Drain();
    // Packs a sealed block (`compressor` null: plain) and makes its header.
    void Pack(Job& job, platform::BlockCompressor* compressor);
    void Work();

    int level_;
    Sink sink_;
    ImageDigest digest_;  // every byte before the end record
    std::uint64_t written_ = 0;
    bool started_ = false;
    ContainerHeader header_;
    std::uint64_t clearTotal_ = 0;
    std::uint64_t blocks_ = 0;
    std::vector<std::uint64_t> offsets_;
    bool failed_ = false;
    std::array<std::uint8_t, 16> endHash_{};

    std::vector<Job> jobs_;
    std::size_t filling_ = 0;  // the job taking clear bytes
    std::vector<std::size_t> free_;
    std::deque<std::size_t> inFlight_;  // in block order
    std::mutex lock_;
    std::condition_variable work_, packed_;
    std::deque<std::size_t> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tav
