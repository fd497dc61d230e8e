/*
 * Gives threads a kernel thread id, a sleep that fault injection can observe or skip, per-thread
 * SIGPIPE blocking, and detached thread starts. Semaphore and Event are built on a mutex and
 * condition variable, each guarding one counter or flag.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fault_injection.h"

namespace tav::platform {

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

void SleepMs(std::uint32_t ms) {
    // With fault injection active, the sleep is reported first and may be skipped.
    if (IoFaults* f = CurrentIoFaults()) {
        f->OnSleep(ms);
        if (f->SkipSleep()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void BrokenPipeFailsWrites() {
    // Blocked for this thread only: the signal a failed write raises stays
    // pending and goes with the thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {
struct Start {
    ThreadBody fn;
    void* arg;
};
void* Trampoline(void* p) {
    // The block is copied and freed before the body runs, so a long-running body holds no heap
    // block.
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.fn(s.arg);
    return nullptr;
}
}  // namespace

std::uintptr_t StartThread(ThreadBody fn, void* arg) {
    if (fn == nullptr) return 0;
    auto* s = new Start{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t{};
    int rc = pthread_create(&t, &attr, Trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The trampoline never ran, so the block is freed here.
        delete s;
        return 0;
    }
    // A return of 0 means failure: a null body or a failed pthread_create.
    return static_cast<std::uintptr_t>(t) | 1u;  // never 0
}

void Semaphore::Reset(int initial) {
    std::lock_guard<std::mutex> g(m_);
    count_ = initial;
}

bool Semaphore::Release() {
    {
        std::lock_guard<std::mutex> g(m_);
        // At maximum_, the release is refused and the count is left as it is.
        if (count_ >= maximum_) return false;
        ++count_;
    }
    cv_.notify_one();
    return true;
}

bool Semaphore::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> l(m_);
    // The predicate absorbs spurious wakeups; on timeout the count is untouched.
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

int Semaphore::Count() {
    std::lock_guard<std::mutex> g(m_);
    return count_;
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> l(m_);
    // The flag stays set until Reset, so every waiter and later Wait returns true.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

}  // namespace tav::platform
