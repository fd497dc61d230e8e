// BitLocker through libdislocker: it opens every kind of volume and key the
// Windows-made test volumes hold (libbde 20190102 cannot read the metadata
// of a volume whose protection is suspended); see bench/bitlocker_compare.sh.
#include "platform/bitlocker.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <dislocker/config.h>
#include <dislocker/dislocker.h>
#include <dislocker/inouts/inouts.h>
#include <dislocker/return_values.h>
}

namespace tav::platform {

struct BitLockerVolume::Context {
    dis_context_t dis = nullptr;
    bool initialized = false;
    std::mutex lock;  // the library's reads share state
    ~Context() {
        if (dis == nullptr) return;
        if (initialized) {
            dis_destroy(dis);
            return;
        }
        // After a failed initialisation the library has already released
        // part of its context and dis_destroy would release it again; only
        // the volume's descriptor is left to close.
        const int fd = get_fvevol_fd(dis);
        if (fd > 2) ::close(fd);
    }
};

namespace {

// The library writes its messages to this file only; /dev/null keeps them,
// and whatever they could say about a key, out of every log and terminal.
constexpr const char* kNoLog = "/dev/null";

// What dis_setopt returns for an option it took (a truth value, not one of
// the library's DIS_RET codes).
constexpr int kSet = 1;

// Every library call that opens a volume is made under one lock: its
// message output is process-wide.
std::mutex g_openLock;

bool SetKey(dis_context_t dis, BitLockerKey kind, const std::string& secret) {
    int yes = 1;
    switch (kind) {
        case BitLockerKey::kNone:
            return dis_setopt(dis, DIS_OPT_USE_CLEAR_KEY, &yes) == kSet;
        case BitLockerKey::kPassword:
            return dis_setopt(dis, DIS_OPT_USE_USER_PASSWORD, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_USER_PASSWORD, secret.c_str()) == kSet;
        case BitLockerKey::kRecoveryPassword:
            return dis_setopt(dis, DIS_OPT_USE_RECOVERY_PASSWORD, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_RECOVERY_PASSWORD, secret.c_str()) == kSet;
        case BitLockerKey::kKeyFile:
            return dis_setopt(dis, DIS_OPT_USE_BEK_FILE, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_BEK_FILE_PATH, secret.c_str()) == kSet;
    }
    return false;
}

}  // namespace

BitLockerVolume::BitLockerVolume(std::unique_ptr<Context> context, std::uint64_t clearBytes)
    : context_(std::move(context)), clearBytes_(clearBytes) {}

BitLockerVolume::~BitLockerVolume() = default;

std::unique_ptr<BitLockerVolume> BitLockerVolume::Open(const std::string& path, BitLockerKey kind,
                                                       const std::string& secret, BitLockerOpen* outcome) {
    *outcome = BitLockerOpen::kUnreadable;
    std::lock_guard<std::mutex> hold(g_openLock);
    auto context = std::make_unique<Context>();
    context->dis = dis_new();
    if (context->dis == nullptr) return nullptr;
    int yes = 1;
    int quiet = 0;  // critical messages only, and those into kNoLog
    if (dis_setopt(context->dis, DIS_OPT_VOLUME_PATH, path.c_str()) != kSet ||
        dis_setopt(context->dis, DIS_OPT_READ_ONLY, &yes) != kSet ||
        dis_setopt(context->dis, DIS_OPT_VERBOSITY, &quiet) != kSet ||
        dis_setopt(context->dis, DIS_OPT_LOG_FILE_PATH, kNoLog) != kSet ||
        !SetKey(context->dis, kind, secret))
        return nullptr;
    const int status = dis_initialize(context->dis);
    if (status == DIS_RET_ERROR_VMK_RETRIEVAL || status == DIS_RET_ERROR_FVEK_RETRIEVAL) {
        *outcome = BitLockerOpen::kKeyRefused;
        return nullptr;
    }
    if (status != DIS_RET_SUCCESS) return nullptr;
    context->initialized = true;
    const std::uint64_t bytes = dis_inouts_volume_size(context->dis);
    if (bytes == 0) return nullptr;
    *outcome = BitLockerOpen::kOpened;
    return std::unique_ptr<BitLockerVolume>(new BitLockerVolume(std::move(context), bytes));
}

bool BitLockerVolume::ReadClear(void* buffer, std::uint32_t length, std::uint64_t offset) {
    if (length == 0 || offset > clearBytes_ || length > clearBytes_ - offset) return false;
    std::lock_guard<std::mutex> hold(context_->lock);
    const int got = dislock(context_->dis, static_cast<std::uint8_t*>(buffer), static_cast<off_t>(offset), length);
    return got >= 0 && static_cast<std::uint32_t>(got) == length;
}

void WipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace tav::platform
