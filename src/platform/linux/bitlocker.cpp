// BitLocker through libdislocker: it opens every kind of volume and key the
// Windows-made test volumes hold (libbde 20190102 cannot read the metadata
// of a volume whose protection is suspended); see bench/bitlocker_compare.sh.
//
// The library runs in tavolin-fve (fve_helper.cpp), a process of its own
// that confines itself before it reads a byte of the volume: a hostile
// volume that makes the library fault (its metadata freed twice, read past
// its end) ends that process, and the volume is refused. This side opens
// the volume and the key file, judges the volume's metadata, starts the
// helper with those descriptors only, hands it the secret over a socket and
// then asks it for clear bytes, which come back through a shared window.
#include "platform/bitlocker.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fve_metadata.h"
#include "platform/linux/fve_protocol.h"
#include "platform/paths.h"

namespace tav::platform {

namespace {

constexpr const char* kHelper = "tavolin-fve";
// How long the helper may take to open a volume (the password's key
// derivation included) before it is taken for stuck.
constexpr int kOpenWaitMs = 120 * 1000;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A key file is opened once, without waiting (a FIFO or a device would hold
// the open) and without following a link, and judged before the reader
// sees it: a regular file of at most kKeyFileLimit bytes whose first four
// bytes (the size its own header records) give its size. The reader would
// otherwise take a hostile size field at its word.
constexpr off_t kKeyFileLimit = 64 * 1024;

int OpenKeyFile(const std::string& path, std::string* why) {
    const std::string name = "the key file " + path;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0) {
        *why = errno == ELOOP ? name + " is a symbolic link (name the file itself)"
                              : name + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = name + " is not a regular file (a folder, device, FIFO or socket)";
        return -1;
    }
    unsigned char head[4];
    if (st.st_size < 4 || st.st_size > kKeyFileLimit ||
        ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
        *why = name + " is not a key file (" + std::to_string(st.st_size) + " bytes)";
        return -1;
    }
    const std::uint32_t recorded = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
    if (recorded != static_cast<std::uint64_t>(st.st_size)) {
        *why = name + " is not a key file (its header gives another size)";
        return -1;
    }
    return fd.Release();
}

std::uint64_t SizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t bytes = 0;
    if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    return 0;
}

// "" when the volume's metadata is sound, else why not.
std::string JudgeVolume(int fd) {
    const std::uint64_t bytes = SizeOf(fd);
    std::uint8_t boot[512];
    if (bytes < sizeof boot || ::pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
        return "it cannot be read";
    const std::string damage = JudgeFveMetadata(boot, bytes, [fd](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    });
    return damage.empty() ? std::string() : "its BitLocker metadata is damaged: " + damage;
}

// How the helper ended, for a refusal (one that did not answer in time was
// killed: signal 9).
std::string EndOf(int status) {
    if (WIFSIGNALED(status)) return "the BitLocker reader failed on it (signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "the BitLocker reader could not confine itself";
    return "the BitLocker reader ended without an answer";
}

}  // namespace

struct BitLockerVolume::Context {
    pid_t pid = -1;
    int socket = -1;
    void* window = MAP_FAILED;
    std::mutex lock;     // one request at a time through the one window
    bool ended = false;  // the helper is gone or out of step: every read fails
    ~Context() {
        if (window != MAP_FAILED) ::munmap(window, fve::kWindowBytes);
        if (socket >= 0) ::close(socket);
        End();
    }
    // Ends the helper (it holds nothing that needs a clean end) and reaps
    // it; its wait status.
    int End() {
        int status = 0;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
        return status;
    }
    // Waits at most `ms` for a message of exactly `size` bytes.
    bool Receive(void* message, std::size_t size, int ms) {
        struct pollfd p {socket, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        if (ready != 1) return false;
        ssize_t got;
        while ((got = ::recv(socket, message, size, MSG_TRUNC)) < 0 && errno == EINTR) {
        }
        return got == static_cast<ssize_t>(size);
    }
    bool Send(const void* message, std::size_t size) {
        ssize_t sent;
        while ((sent = ::send(socket, message, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        return sent == static_cast<ssize_t>(size);
    }
};

namespace {

// Starts the helper with exactly these descriptors (fve_protocol.h), no
// argument but its name and an empty environment. The child runs only
// calls that are safe after a fork in a threaded program.
pid_t StartHelper(const std::string& helper, int socket, int volume, int window, int keyFile) {
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) return -1;
    char* const argv[] = {const_cast<char*>(kHelper), nullptr};
    char* const envp[] = {nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(nul);
        return pid;
    }
    // Killed when this process ends, even while the library is stuck in a
    // volume and never sees its socket close (the kernel sends it when the
    // thread that started it ends: a volume is dropped in the thread that
    // opened it).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // Moved out of the way first: a descriptor may already sit where
    // another one goes.
    const int from[] = {nul, nul, nul, socket, volume, window, keyFile >= 0 ? keyFile : nul};
    int high[7];
    for (int i = 0; i < 7; ++i)
        if ((high[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 64)) < 0) ::_exit(127);
    for (int i = 0; i < 7; ++i)
        if (::dup2(high[i], i) != i) ::_exit(127);
    ::syscall(SYS_close_range, fve::kFirstFreeFd, ~0u, 0);
    ::execve(helper.c_str(), argv, envp);
    ::_exit(127);
}

}  // namespace

BitLockerVolume::BitLockerVolume(std::unique_ptr<Context> context, std::uint64_t clearBytes)
    : context_(std::move(context)), clearBytes_(clearBytes) {}

BitLockerVolume::~BitLockerVolume() = default;

std::unique_ptr<BitLockerVolume> BitLockerVolume::Open(const std::string& path, BitLockerKey kind,
                                                       const std::string& secret, BitLockerOpen* outcome,
                                                       std::string* why) {
    std::string reason;
    auto refuse = [&](BitLockerOpen o, const std::string& r) -> std::unique_ptr<BitLockerVolume> {
        *outcome = o;
        if (why != nullptr) *why = r;
        return nullptr;
    };
    if (secret.size() >= fve::kSecretLimit) return refuse(BitLockerOpen::kKeyRefused, "the key is too long");
    Fd keyFile;
    if (kind == BitLockerKey::kKeyFile) {
        keyFile.Reset(OpenKeyFile(secret, &reason));
        if (keyFile.get() < 0) return refuse(BitLockerOpen::kKeyRefused, reason);
    }
    Fd volume(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (volume.get() < 0) return refuse(BitLockerOpen::kUnreadable, "it cannot be opened");
    const std::string damage = JudgeVolume(volume.get());
    if (!damage.empty()) return refuse(BitLockerOpen::kUnreadable, damage);
    const std::string helper = HelperPath(ExecutableDir(), kHelper);
    if (::access(helper.c_str(), X_OK) != 0)
        return refuse(BitLockerOpen::kUnreadable, "the BitLocker reader " + helper + " is missing");

    auto context = std::make_unique<Context>();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return refuse(BitLockerOpen::kUnreadable, "no socket for the BitLocker reader");
    context->socket = pair[0];
    Fd theirs(pair[1]);
    // The window's size is sealed: a reader that shrank it would make this
    // process fault on reading it.
    Fd window(static_cast<int>(::syscall(SYS_memfd_create, "tavolin-fve", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
    if (window.get() < 0 || ::ftruncate(window.get(), fve::kWindowBytes) != 0 ||
        ::fcntl(window.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return refuse(BitLockerOpen::kUnreadable, "no memory for the BitLocker reader");
    context->window = ::mmap(nullptr, fve::kWindowBytes, PROT_READ, MAP_SHARED, window.get(), 0);
    if (context->window == MAP_FAILED) return refuse(BitLockerOpen::kUnreadable, "no memory for the BitLocker reader");
    context->pid = StartHelper(helper, theirs.get(), volume.get(), window.get(), keyFile.get());
    if (context->pid < 0) return refuse(BitLockerOpen::kUnreadable, "the BitLocker reader cannot be started");
    theirs.Reset();

    fve::Hello hello{};
    hello.kind = static_cast<std::uint8_t>(kind);
    const std::size_t secretBytes = kind == BitLockerKey::kPassword || kind == BitLockerKey::kRecoveryPassword ? secret.size() : 0;
    std::memcpy(hello.secret, secret.data(), secretBytes);
    const bool sent = context->Send(&hello, 1 + secretBytes);
    volatile char* p = hello.secret;
    for (std::size_t i = 0; i < secretBytes; ++i) p[i] = 0;
    fve::Opening opening{};
    if (!sent || !context->Receive(&opening, sizeof opening, kOpenWaitMs))
        return refuse(BitLockerOpen::kUnreadable, EndOf(context->End()));
    if (opening.status == fve::kKeyRefused) return refuse(BitLockerOpen::kKeyRefused, {});
    if (opening.status != fve::kOpened || opening.clearBytes == 0)
        return refuse(BitLockerOpen::kUnreadable, "the BitLocker reader cannot read its metadata");
    *outcome = BitLockerOpen::kOpened;
    return std::unique_ptr<BitLockerVolume>(new BitLockerVolume(std::move(context), opening.clearBytes));
}

bool BitLockerVolume::ReadClear(void* buffer, std::uint32_t length, std::uint64_t offset) {
    if (length == 0 || offset > clearBytes_ || length > clearBytes_ - offset) return false;
    std::lock_guard<std::mutex> hold(context_->lock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (length > 0 && !context_->ended) {
        const fve::ReadRequest request{offset, std::min(length, fve::kWindowBytes)};
        fve::ReadAnswer answer{};
        if (!context_->Send(&request, sizeof request) || !context_->Receive(&answer, sizeof answer, -1)) {
            context_->ended = true;  // the reader is gone: no byte is taken from it again
            break;
        }
        if (answer.count != static_cast<std::int64_t>(request.length)) return false;
        std::memcpy(out, context_->window, request.length);
        out += request.length;
        offset += request.length;
        length -= request.length;
    }
    return length == 0;
}

void WipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace tav::platform
