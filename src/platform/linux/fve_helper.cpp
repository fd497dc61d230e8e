// tavolin-fve: opens one BitLocker volume through libdislocker and reads
// its clear bytes for the program that started it, confined first: a
// hostile volume that upsets the library ends this process, never the
// program. It is started with the volume, the key file and a shared window
// already open (fve_protocol.h), takes the secret over its socket, and
// before reading any of it gives up every right it does not need: new
// privileges, capabilities, the file system beyond the two files it was
// handed, sockets, other programs, core files, and memory beyond a bound.
// It ends when its socket closes, and with the program (a death signal).
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern "C" {
#include <dislocker/config.h>
#include <dislocker/dislocker.h>
#include <dislocker/inouts/inouts.h>
#include <dislocker/return_values.h>
}

#include "platform/bitlocker.h"
#include "platform/linux/fve_protocol.h"

namespace {

using namespace tav::platform;

constexpr int kSet = 1;  // what dis_setopt returns for an option it took

// The descriptors this process was started with are what they should be.
bool Handed() {
    struct stat st {};
    if (::fstat(fve::kSocketFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    if (::fstat(fve::kVolumeFd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return false;
    if (::fstat(fve::kWindowFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != fve::kWindowBytes) return false;
    return ::fstat(fve::kKeyFileFd, &st) == 0;
}

void Limit(int resource, rlim_t value) {
    const struct rlimit r {value, value};
    ::setrlimit(resource, &r);
}

// Landlock's rule set, as the running kernel knows it (its version 1 to 6).
struct LandlockRuleset {
    std::uint64_t fs;
    std::uint64_t net;
    std::uint64_t scoped;
};
constexpr std::uint64_t kTruncate = 1ull << 14, kIoctlDevice = 1ull << 15;

// The file system is closed but for reading the volume and the key file
// (by their /proc/self/fd names: the library opens what it is given by
// name); no TCP, no abstract socket or signal out of this process.
bool CloseFileSystem() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    LandlockRuleset rules{(1ull << 13) - 1, 0, 0};
    std::size_t size = sizeof rules.fs;
    if (abi >= 2) rules.fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rules.fs |= kTruncate;
    if (abi >= 4) rules.net = 3, size = offsetof(LandlockRuleset, scoped);
    if (abi >= 5) rules.fs |= kIoctlDevice;
    if (abi >= 6) rules.scoped = 3, size = sizeof rules;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &rules, size, 0));
    if (ruleset < 0) return false;
    bool ok = true;
    for (const int fd : {fve::kVolumeFd, fve::kKeyFileFd}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) continue;
        struct landlock_path_beneath_attr file {};
        file.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (abi >= 5 && S_ISBLK(st.st_mode) ? kIoctlDevice : 0);
        file.parent_fd = fd;
        ok = ok && ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &file, 0) == 0;
    }
    ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
}

bool DropCapabilities() {
    for (int cap = 0; cap <= 63; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    struct __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// System calls that have no business here fail: starting programs or
// processes, sockets, tracing or reading other processes, mounting, loading
// code into the kernel, new name spaces.
bool FilterSystemCalls() {
    static const int denied[] = {
        SYS_execve, SYS_execveat, SYS_fork, SYS_vfork, SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev,
        SYS_socket, SYS_socketpair, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4,
        SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns, SYS_kexec_load,
        SYS_init_module, SYS_finit_module, SYS_bpf, SYS_perf_event_open, SYS_keyctl, SYS_add_key, SYS_request_key,
        SYS_userfaultfd, SYS_io_uring_setup, SYS_open_by_handle_at, SYS_name_to_handle_at, SYS_memfd_create,
        SYS_setuid, SYS_setgid, SYS_setreuid, SYS_setregid, SYS_setresuid, SYS_setresgid, SYS_kill, SYS_tkill,
    };
    constexpr std::size_t kDenied = sizeof denied / sizeof denied[0];
    struct sock_filter program[5 + 2 * kDenied + 1];
    std::size_t n = 0;
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    // The x32 calls, numbered from bit 30, are refused all together (the
    // jump lands on the last denial's return).
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, static_cast<unsigned char>(2 * kDenied - 1), 0);
    for (const int call : denied) {
        program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1);
        program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    }
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog filter {static_cast<unsigned short>(n), program};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool Confine() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // no other process reads the secret out of this one
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_FSIZE, 0);
    Limit(RLIMIT_NOFILE, 16);
#if !defined(__SANITIZE_ADDRESS__)
    Limit(RLIMIT_AS, rlim_t{1} << 30);  // the sanitizers reserve far more address space than they use
#endif
    return CloseFileSystem() && DropCapabilities() && FilterSystemCalls();
}

bool Send(const void* message, std::size_t size) {
    return ::send(fve::kSocketFd, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool SetKey(dis_context_t dis, BitLockerKey kind, const char* secret) {
    int yes = 1;
    switch (kind) {
        case BitLockerKey::kNone:
            return dis_setopt(dis, DIS_OPT_USE_CLEAR_KEY, &yes) == kSet;
        case BitLockerKey::kPassword:
            return dis_setopt(dis, DIS_OPT_USE_USER_PASSWORD, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_USER_PASSWORD, secret) == kSet;
        case BitLockerKey::kRecoveryPassword:
            return dis_setopt(dis, DIS_OPT_USE_RECOVERY_PASSWORD, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_RECOVERY_PASSWORD, secret) == kSet;
        case BitLockerKey::kKeyFile:
            return dis_setopt(dis, DIS_OPT_USE_BEK_FILE, &yes) == kSet &&
                   dis_setopt(dis, DIS_OPT_SET_BEK_FILE_PATH, "/proc/self/fd/6") == kSet;
    }
    return false;
}

// Opens the volume with the hello's key: the answer's status.
fve::Status Open(dis_context_t dis, fve::Hello& hello) {
    int yes = 1;
    int quiet = 0;  // critical messages only, onto standard output: /dev/null
    const bool set = dis_setopt(dis, DIS_OPT_VOLUME_PATH, "/proc/self/fd/4") == kSet &&
                     dis_setopt(dis, DIS_OPT_READ_ONLY, &yes) == kSet && dis_setopt(dis, DIS_OPT_VERBOSITY, &quiet) == kSet &&
                     SetKey(dis, static_cast<BitLockerKey>(hello.kind), hello.secret);
    const int status = set ? dis_initialize(dis) : DIS_RET_ERROR_ALLOC;
    volatile char* p = hello.secret;
    for (std::size_t i = 0; i < sizeof hello.secret; ++i) p[i] = 0;
    if (status == DIS_RET_ERROR_VMK_RETRIEVAL || status == DIS_RET_ERROR_FVEK_RETRIEVAL) return fve::kKeyRefused;
    return status == DIS_RET_SUCCESS ? fve::kOpened : fve::kUnreadable;
}

}  // namespace

int main() {
    if (!Handed() || !Confine()) return 2;
    // The library takes a buffer the size of each read and frees it: kept
    // on the heap rather than mapped and unmapped each time (the page
    // faults of a 4 MiB buffer per read cost more than the decryption).
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    void* window = ::mmap(nullptr, fve::kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fve::kWindowFd, 0);
    if (window == MAP_FAILED) return 2;

    fve::Hello hello{};
    const ssize_t got = ::recv(fve::kSocketFd, &hello, sizeof hello - 1, 0);  // the secret ends in a 0
    if (got < 1 || hello.kind > static_cast<std::uint8_t>(BitLockerKey::kKeyFile)) return 2;
    dis_context_t dis = dis_new();
    fve::Opening opening{dis == nullptr ? fve::kUnreadable : Open(dis, hello), 0};
    if (opening.status == fve::kOpened) opening.clearBytes = dis_inouts_volume_size(dis);
    if (opening.status == fve::kOpened && opening.clearBytes == 0) opening.status = fve::kUnreadable;
    if (!Send(&opening, sizeof opening) || opening.status != fve::kOpened) ::_exit(0);

    for (;;) {
        fve::ReadRequest request{};
        if (::recv(fve::kSocketFd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) break;
        fve::ReadAnswer answer{-1};
        if (request.length > 0 && request.length <= fve::kWindowBytes && request.offset <= opening.clearBytes &&
            request.length <= opening.clearBytes - request.offset)
            answer.count = dislock(dis, static_cast<std::uint8_t*>(window), static_cast<off_t>(request.offset),
                                   request.length);
        if (!Send(&answer, sizeof answer)) break;
    }
    // Nothing to release: the process ends (and the sanitizers' leak check,
    // which would trace this process, is not run).
    ::_exit(0);
}
