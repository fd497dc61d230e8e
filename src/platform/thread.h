// Threads, waits and the synchronisation objects of the transfer engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tav::platform {

// Identifier of the calling thread as the system numbers threads.
std::uint64_t CurrentThreadId();

void SleepMs(std::uint32_t ms);

// A write into a pipe whose reader has gone fails (EPIPE) in the calling
// thread instead of ending the whole process by its signal.
void BrokenPipeFailsWrites();

// Starts a detached thread running fn(arg). Returns a non-zero token, or 0
// when the thread could not be created.
using ThreadBody = std::uint32_t (*)(void* arg);
std::uintptr_t StartThread(ThreadBody fn, void* arg);

// A counting semaphore with a maximum count. A release that would pass the
// maximum fails and changes nothing.
class Semaphore {
public:
    explicit Semaphore(int maximum) : maximum_(maximum) {}
    void Reset(int initial);
    bool Release();
    // True when a count was taken, false on time-out.
    bool Wait(std::uint32_t timeoutMs);
    int Count();

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    const int maximum_;
};

// A manual-reset event.
class Event {
public:
    void Set();
    void Reset();
    // True when the event is set (at once or within the time-out).
    bool Wait(std::uint32_t timeoutMs);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace tav::platform
