// BitLocker through libdislocker: it opens every kind of volume and key the
// Windows-made test volumes hold (libbde 20190102 cannot read the metadata
// of a volume whose protection is suspended); see bench/bitlocker_compare.sh.
//
// The library is loaded apart from the rest of the process: it exports
// functions under common names (crc32, with its own meaning) that, linked
// in the usual way, would take the place of zlib's for every user of zlib
// in the process (PNG, archives). Loaded locally and binding to itself
// first, it neither lends its names nor borrows others'.
#include "platform/bitlocker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

// The library's entry points, looked up once.
struct Dislocker {
    decltype(&::dis_new) newContext = nullptr;
    decltype(&::dis_setopt) setopt = nullptr;
    decltype(&::dis_initialize) initialize = nullptr;
    decltype(&::dislock) read = nullptr;
    decltype(&::dis_destroy) destroy = nullptr;
    decltype(&::get_fvevol_fd) volumeFd = nullptr;
    decltype(&::dis_inouts_volume_size) volumeSize = nullptr;
    bool ok = false;
};

template <typename F>
bool Find(void* library, const char* name, F* fn) {
    *fn = reinterpret_cast<F>(::dlsym(library, name));
    return *fn != nullptr;
}

const Dislocker& Library() {
    static const Dislocker lib = [] {
        Dislocker d;
        void* h = ::dlopen("libdislocker.so.0.7", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (h == nullptr) return d;
        d.ok = Find(h, "dis_new", &d.newContext) && Find(h, "dis_setopt", &d.setopt) &&
               Find(h, "dis_initialize", &d.initialize) && Find(h, "dislock", &d.read) &&
               Find(h, "dis_destroy", &d.destroy) && Find(h, "get_fvevol_fd", &d.volumeFd) &&
               Find(h, "dis_inouts_volume_size", &d.volumeSize);
        return d;
    }();
    return lib;
}

}  // namespace

struct BitLockerVolume::Context {
    dis_context_t dis = nullptr;
    bool initialized = false;
    std::mutex lock;  // the library's reads share state
    ~Context() {
        if (dis == nullptr) return;
        if (initialized) {
            Library().destroy(dis);
            return;
        }
        // After a failed initialisation the library has already released
        // part of its context and dis_destroy would release it again; only
        // the volume's descriptor is left to close.
        const int fd = Library().volumeFd(dis);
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

// A key file is opened once and judged before the library reads it: a
// regular file of at most kKeyFileLimit bytes whose first four bytes (the
// size its own header records) give its size. The library would otherwise
// take a hostile size field at its word. The library is handed the held
// descriptor, not the name.
constexpr off_t kKeyFileLimit = 64 * 1024;

class KeyFile {
public:
    explicit KeyFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4 || st.st_size > kKeyFileLimit)
            return;
        unsigned char head[4];
        if (::pread(fd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return;
        const std::uint32_t recorded = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
        if (recorded != static_cast<std::uint64_t>(st.st_size)) return;
        name_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~KeyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    // Empty when the file is not a key file.
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

bool SetKey(dis_context_t dis, BitLockerKey kind, const std::string& secret) {
    const auto dis_setopt = Library().setopt;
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
    const Dislocker& lib = Library();
    if (!lib.ok) return nullptr;
    const auto dis_setopt = lib.setopt;
    std::unique_ptr<KeyFile> keyFile;
    if (kind == BitLockerKey::kKeyFile) {
        keyFile = std::make_unique<KeyFile>(secret);
        if (keyFile->name().empty()) {
            *outcome = BitLockerOpen::kKeyRefused;  // no key file at all
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> hold(g_openLock);
    auto context = std::make_unique<Context>();
    context->dis = lib.newContext();
    if (context->dis == nullptr) return nullptr;
    int yes = 1;
    int quiet = 0;  // critical messages only, and those into kNoLog
    if (dis_setopt(context->dis, DIS_OPT_VOLUME_PATH, path.c_str()) != kSet ||
        dis_setopt(context->dis, DIS_OPT_READ_ONLY, &yes) != kSet ||
        dis_setopt(context->dis, DIS_OPT_VERBOSITY, &quiet) != kSet ||
        dis_setopt(context->dis, DIS_OPT_LOG_FILE_PATH, kNoLog) != kSet ||
        !SetKey(context->dis, kind, kind == BitLockerKey::kKeyFile ? keyFile->name() : secret))
        return nullptr;
    const int status = lib.initialize(context->dis);
    if (status == DIS_RET_ERROR_VMK_RETRIEVAL || status == DIS_RET_ERROR_FVEK_RETRIEVAL) {
        *outcome = BitLockerOpen::kKeyRefused;
        return nullptr;
    }
    if (status != DIS_RET_SUCCESS) return nullptr;
    context->initialized = true;
    const std::uint64_t bytes = lib.volumeSize(context->dis);
    if (bytes == 0) return nullptr;
    *outcome = BitLockerOpen::kOpened;
    return std::unique_ptr<BitLockerVolume>(new BitLockerVolume(std::move(context), bytes));
}

bool BitLockerVolume::ReadClear(void* buffer, std::uint32_t length, std::uint64_t offset) {
    if (length == 0 || offset > clearBytes_ || length > clearBytes_ - offset) return false;
    std::lock_guard<std::mutex> hold(context_->lock);
    const int got = Library().read(context_->dis, static_cast<std::uint8_t*>(buffer), static_cast<off_t>(offset), length);
    return got >= 0 && static_cast<std::uint32_t>(got) == length;
}

void WipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace tav::platform
