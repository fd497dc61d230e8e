// The process-wide log file: levels, line format, size cap and rotation.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/device_io.h"

namespace tav {

enum LogLevel : int { kLogOff = 0, kLogLess = 1, kLogDebug = 2 };

class Logger {
public:
    static constexpr std::uint32_t kLineRoom = 520;  // bytes a line may use, newline included
    static constexpr int kDefaultKeep = 5;
    static constexpr std::uint64_t kDefaultLimit = 0x500000;
    static constexpr const char* kFileName = "OrbelaneCB.log";

    // Reads the level from section "LOG", key "LEVEL" of the configuration
    // file (platform::ConfigFilePath); a missing or out-of-range value
    // becomes 2. The file is only read.
    Logger();
    explicit Logger(const std::string& profilePath);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Sets the rotation limits and opens (or creates) the file.
    void Configure(int keepCount, std::uint64_t sizeLimit, const std::string& path);

    void Less(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LessStr(const char* text);
    void Debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void DebugStr(const char* text);
    // Always written, whatever the level.
    void Sys(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    void SetLevel(int level);
    int GetLevel() const { return level_.load(std::memory_order_relaxed); }
    const std::string& Path() const { return path_; }

    // Where the line prefix takes its local time from (tests pin it).
    using ClockFn = platform::LocalTime (*)();
    void SetClock(ClockFn clock) { clock_ = clock; }

private:
    enum class Kind { kLess, kDebug, kSys };
    void Write(Kind kind, const char* fmt, va_list args);
    void Open();
    void Rotate();
    std::string RotatedName(int n) const;

    std::mutex mutex_;
    char* buffer_ = nullptr;  // 522 bytes
    std::uint32_t lineLength_ = 0;
    std::string path_;
    platform::Handle file_ = platform::kInvalidHandle;
    std::uint64_t fileSize_ = 0;
    int keep_ = kDefaultKeep;
    std::uint64_t limit_ = kDefaultLimit;
    std::atomic<int> level_{kLogDebug};
    ClockFn clock_ = &platform::NowLocal;
};

// The one logger of the process, constructed before main.
Logger& Log();

// The level's name as it appears in log lines: "OFF", "LESS", "DEBUG".
const char* LogLevelName(int level);

}  // namespace tav
