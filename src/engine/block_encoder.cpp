/*
 * Turns a stream of clear bytes into a version-2 block image. Put fills the current job, and each
 * full block is sealed, then packed by worker threads when compressing or inline at level 0. Drain
 * writes packed blocks to the sink strictly in sealing order and records each block's offset.
 * Every byte passes through Emit, which hashes it and latches the first sink failure.
 */
#include "engine/block_encoder.h"

#include <algorithm>
#include <cstring>

namespace tav {

BlockEncoder::BlockEncoder(int level, const ContainerHeader& header, Sink sink)
    : level_(level), sink_(std::move(sink)), header_(header) {
    header_.version = kImageVersion2;
    header_.blockClearBytes = kBlockClearBytes;
    // Two blocks a worker: one packed while the other waits to be written.
    const unsigned workers = level_ > 0 ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u) : 0;
    jobs_.resize(level_ > 0 ? 2 * workers + 1 : 1);
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        jobs_[i].clear.resize(kBlockClearBytes);
        if (level_ > 0) jobs_[i].stored.resize(platform::CompressedBound(kBlockClearBytes));
        // Job 0 starts as filling_, so it is never in the free list.
        if (i != 0) free_.push_back(i);
    }
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

BlockEncoder::~BlockEncoder() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock so waiting workers see it; jobs still queued are abandoned, not
        // packed.
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
}

bool BlockEncoder::Emit(const void* data, std::uint32_t length) {
    if (failed_) return false;
    digest_.Update(data, length);
    // The bytes are hashed even when the sink refuses them.
    if (!sink_(data, length)) return !(failed_ = true);
    written_ += length;
    return true;
}

bool BlockEncoder::Put(const void* data, std::uint32_t length) {
    // The container header goes out lazily on the first Put, even one of zero length, which Finish
    // relies on.
    if (!started_) {
        started_ = true;
        const auto head = EncodeContainerHeader(header_);
        if (!Emit(head.data(), kContainerHeaderBytes)) return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        Job& job = jobs_[filling_];
        // If the job holds all but 100 bytes, a 300-byte Put copies 100, seals, then puts 200 into
        // the next job.
        const std::uint32_t n = std::min(length, kBlockClearBytes - job.clearBytes);
        std::memcpy(job.clear.data() + job.clearBytes, p, n);
        job.clearBytes += n;
        clearTotal_ += n;
        p += n;
        length -= n;
        if (job.clearBytes == kBlockClearBytes && !Seal()) return false;
    }
    return !failed_;
}

void BlockEncoder::Pack(Job& job, platform::BlockCompressor* compressor) {
    job.storage = BlockStorage::kPlain;
    job.storedBytes = job.clearBytes;
    if (compressor != nullptr) {
        const std::size_t n = compressor->Compress(job.clear.data(), job.clearBytes, job.stored.data(), job.stored.size());
        // A zero result (compression failed) or one no smaller keeps the block plain.
        if (n != 0 && n < job.clearBytes) {
            job.storage = BlockStorage::kZstd;
            job.storedBytes = static_cast<std::uint32_t>(n);
        }
    }
    const std::uint8_t* payload = job.storage == BlockStorage::kZstd ? job.stored.data() : job.clear.data();
    job.header = EncodeBlockHeader(BlockHeader{job.storage, job.number, job.storedBytes, job.clearBytes, 0}, payload);
}

void BlockEncoder::Work() {
    platform::BlockCompressor compressor(level_);
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        work_.wait(g, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::size_t index = queue_.front();
        queue_.pop_front();
        // Compression runs unlocked, so other workers and Drain go on meanwhile.
        g.unlock();
        Pack(jobs_[index], &compressor);
        g.lock();
        jobs_[index].done = true;
        packed_.notify_all();
    }
}

bool BlockEncoder::Seal() {
    Job& job = jobs_[filling_];
    // Numbers follow sealing order, which is also inFlight_ order and hence output order.
    job.number = blocks_++;
    job.done = false;
    inFlight_.push_back(filling_);
    if (workers_.empty()) {
        Pack(job, nullptr);
        job.done = true;
    } else {
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back(filling_);
        }
        work_.notify_one();
    }
    // With every job sealed, the caller writes out the oldest blocks itself until one frees, which
    // bounds memory to jobs_.
    while (free_.empty())
        if (!Drain()) return false;
    filling_ = free_.back();
    free_.pop_back();
    jobs_[filling_].clearBytes = 0;
    return true;
}

bool BlockEncoder::Drain() {
    const std::size_t index = inFlight_.front();
    Job& job = jobs_[index];
    {
        std::unique_lock<std::mutex> g(lock_);
        // Waits on the oldest block only, so a later block packed first still waits its turn.
        packed_.wait(g, [&] { return job.done; });
    }
    inFlight_.pop_front();
    free_.push_back(index);
    // Taken before the header is emitted, so it is the block's starting byte in the image.
    offsets_.push_back(written_);
    const std::uint8_t* payload = job.storage == BlockStorage::kZstd ? job.stored.data() : job.clear.data();
    return Emit(job.header.data(), kBlockHeaderBytes) && Emit(payload, job.storedBytes);
}

bool BlockEncoder::Finish(std::uint64_t runs, std::uint64_t dataBytes) {
    if (!started_ && !Put(nullptr, 0)) return false;
    if (jobs_[filling_].clearBytes != 0 && !Seal()) return false;
    while (!inFlight_.empty())
        if (!Drain()) return false;
    EndRecord end;
    end.clearBytes = clearTotal_;
    end.runs = runs;
    end.dataBytes = dataBytes;
    end.imageHash = digest_.Bytes();
    endHash_ = end.imageHash;
    const std::vector<std::uint8_t> bytes = EncodeEnd(end, offsets_, written_);
    // Sent straight to sink_, not Emit, so the end record is not part of its own hash.
    if (failed_ || !sink_(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return !(failed_ = true);
    written_ += bytes.size();
    return true;
}

}  // namespace tav
