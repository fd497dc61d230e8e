/*
 * Writes timestamped, level-tagged lines to one log file and rotates it by size. The single Logger
 * from Log() reads its level at construction, before main. Configure then sets the path and limits
 * and opens the file; until that succeeds, Write formats lines but drops them. Write, Open, Rotate
 * and the destructor run under the mutex, while the level is an atomic read without it.
 */
#include "log/logger.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/thread.h"

namespace tav {
namespace {

// Two bytes more than kLineRoom, which is all Write ever uses.
constexpr std::uint32_t kBufferSize = 522;

// Zero-padded decimal of `width` digits, or empty text when it does not fit.
void Field(char* out, size_t room, int value, int width) {
    // Width 4 is the year, any other width a two-digit field; an out-of-range value prints as an
    // empty field instead of overflowing its small buffer.
    int max = width == 4 ? 9999 : 99;
    if (value < 0 || value > max) out[0] = '\0';
    else std::snprintf(out, room, "%0*d", width, value);
}

}  // namespace

const char* LogLevelName(int level) {
    switch (level) {
        case kLogOff: return "OFF";
        case kLogLess: return "LESS";
        case kLogDebug: return "DEBUG";
        default: return "UNKNOWN";
    }
}

Logger::Logger() : Logger(platform::ConfigFilePath()) {}

Logger::Logger(const std::string& profilePath) {
    // A value above 2 is clamped to 2, which is also the default when the key is absent.
    std::uint32_t level = profilePath.empty() ? 2 : platform::ReadProfileUInt(profilePath, "LOG", "LEVEL", 2);
    if (level > 2) level = 2;
    level_.store(static_cast<int>(level));
    buffer_ = new char[kBufferSize];
}

Logger::~Logger() {
    std::lock_guard<std::mutex> g(mutex_);
    platform::CloseFile(file_);
    file_ = platform::kInvalidHandle;
    delete[] buffer_;
    buffer_ = nullptr;
    path_.clear();
}

void Logger::Configure(int keepCount, std::uint64_t sizeLimit, const std::string& path) {
    std::lock_guard<std::mutex> g(mutex_);
    keep_ = keepCount;
    limit_ = sizeLimit;
    path_ = path;
    std::memset(buffer_, 0, kBufferSize);
    lineLength_ = 0;
    Open();
}

void Logger::Open() {
    platform::CloseFile(file_);
    file_ = platform::OpenFile(path_, false);
    // If the first open fails, a second is tried with the other flag. When both fail, file_ stays
    // invalid and lines go unwritten.
    if (file_ == platform::kInvalidHandle) file_ = platform::OpenFile(path_, true);
    if (file_ == platform::kInvalidHandle) return;
    std::uint64_t size = 0;
    platform::FileSize(file_, &size);
    fileSize_ = size;
    // A file already over the limit is rotated before anything is appended.
    if (fileSize_ > limit_) Rotate();
}

// Inserts "_n" before the last extension: "logs/OrbelaneCB.log" with n 2 gives
// "logs/OrbelaneCB_2.log". With no dot, or a dot only in a folder name, the suffix goes at the
// end.
std::string Logger::RotatedName(int n) const {
    size_t slash = path_.rfind('/');
    size_t dot = path_.rfind('.');
    std::string suffix(1, '_');
    suffix.append(std::to_string(n));
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path_ + suffix;
    return path_.substr(0, dot) + suffix + path_.substr(dot);
}

// keep_ of 0 or less just deletes the file. Otherwise it collects _1 onward up to the first
// missing name, shifts each up a place from the back, and renames the log to _1. With keep 3 and
// only _1 and _2 present: _2 becomes _3, _1 becomes _2, the log becomes _1.
void Logger::Rotate() {
    platform::CloseFile(file_);
    file_ = platform::kInvalidHandle;
    if (keep_ <= 0) {
        platform::RemoveFile(path_);
    } else {
        std::vector<std::string> names;
        bool allExist = true;
        for (int i = 1; i <= keep_; ++i) {
            names.push_back(RotatedName(i));
            if (!platform::FileExists(names.back())) {
                allExist = false;
                break;
            }
        }
        if (allExist) platform::RemoveFile(names.back());
        for (size_t i = names.size() - 1; i > 0; --i) {
            platform::RemoveFile(names[i]);
            platform::RenameFile(names[i - 1], names[i]);
        }
        platform::RenameFile(path_, names.front());
    }
    // A fresh file is created in every case and counted from zero.
    file_ = platform::OpenFile(path_, true);
    fileSize_ = 0;
}

void Logger::Write(Kind kind, const char* fmt, va_list args) {
    std::lock_guard<std::mutex> g(mutex_);
    if (buffer_ == nullptr) return;
    platform::LocalTime t = clock_();
    char y[8], mo[4], d[4], h[4], mi[4], s[4], tid[24];
    Field(y, sizeof y, t.year, 4);
    Field(mo, sizeof mo, t.month, 2);
    Field(d, sizeof d, t.day, 2);
    Field(h, sizeof h, t.hour, 2);
    Field(mi, sizeof mi, t.minute, 2);
    Field(s, sizeof s, t.second, 2);
    std::snprintf(tid, sizeof tid, "%llu", static_cast<unsigned long long>(platform::CurrentThreadId()));
    const char* tag = kind == Kind::kLess ? "LESS " : kind == Kind::kDebug ? "DEBUG" : "LOG_SYS";
    int prefix = std::snprintf(buffer_, kLineRoom, "[%s-%s-%s] [%s-%s-%s] [T:%-5s] [%s]: ", y, mo, d, h, mi, s,
                               tid, tag);
    if (prefix < 0) return;
    // snprintf returns the untruncated length, so the prefix is capped to leave at least one byte
    // of room.
    std::uint32_t used = static_cast<std::uint32_t>(prefix) < kLineRoom - 1 ? static_cast<std::uint32_t>(prefix)
                                                                              : kLineRoom - 1;
    // The message may fill the room left after the prefix; one byte stays
    // for the newline, so a cut line still ends the line.
    std::uint32_t room = kLineRoom - used;  // includes the terminating NUL
    // With a 60-byte prefix, room is 460, so a 500-character message keeps 459. The newline then
    // lands on index 519 over the NUL, and the line is 520 bytes.
    int n = std::vsnprintf(buffer_ + used, room, fmt, args);
    std::uint32_t text = n < 0 ? 0 : (static_cast<std::uint32_t>(n) < room - 1 ? static_cast<std::uint32_t>(n)
                                                                                 : room - 1);
    buffer_[used + text] = '\n';
    lineLength_ = used + text + 1;
    if (file_ == platform::kInvalidHandle) return;
    // fileSize_ grows only when the write also flushed; rotation is decided on the file's real
    // size.
    if (platform::AppendToFile(file_, buffer_, lineLength_) && platform::FlushFile(file_)) fileSize_ += lineLength_;
    std::uint64_t size = 0;
    if (platform::FileSize(file_, &size) && size > limit_) Rotate();
}

#define TAV_LOG_FORMAT(kind)          \
    va_list args;                     \
    va_start(args, fmt);              \
    Write(kind, fmt, args);     \
    va_end(args)

void Logger::Less(const char* fmt, ...) {
    if (GetLevel() < kLogLess) return;
    TAV_LOG_FORMAT(Kind::kLess);
}

void Logger::Debug(const char* fmt, ...) {
    if (GetLevel() < kLogDebug) return;
    TAV_LOG_FORMAT(Kind::kDebug);
}

void Logger::Sys(const char* fmt, ...) { TAV_LOG_FORMAT(Kind::kSys); }

void Logger::LessStr(const char* text) {
    if (GetLevel() < kLogLess) return;
    // Routing the text through "%s" keeps percent signs in it from being read as conversions.
    Less("%s", text);
}

void Logger::DebugStr(const char* text) {
    if (GetLevel() < kLogDebug) return;
    Debug("%s", text);
}

void Logger::SetLevel(int level) {
    int old = GetLevel();
    if (level == old) return;
    // Sys ignores the level, so the change is logged even when switching to or from off; the new
    // level is stored after that line.
    Sys("Log level change: (%s) -> (%s)", LogLevelName(old), LogLevelName(level));
    level_.store(level);
}

Logger& Log() {
    static Logger instance;
    return instance;
}

namespace {
// The logger exists, and has read its level from the configuration file,
// before main runs.
[[maybe_unused]] Logger& g_constructedBeforeMain = Log();
}  // namespace

}  // namespace tav
