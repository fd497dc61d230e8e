// A BitLocker volume opened with one of its keys: its clear sectors.
// Read-only: nothing is ever written through it. The volume's metadata is
// judged here first (fve_metadata.h); the BitLocker reader itself then
// runs in a confined process of its own (tavolin-fve, beside the program),
// so that a volume that upsets it is refused, never the program's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tav::platform {

// What a person can unlock a BitLocker volume with.
enum class BitLockerKey {
    kNone,              // protection suspended: the key is stored in clear on the volume
    kPassword,
    kRecoveryPassword,  // the 48-digit recovery password
    kKeyFile,           // a startup/recovery key file (.BEK); the secret is its path
};

enum class BitLockerOpen {
    kOpened,
    kKeyRefused,   // the volume was read but the key does not unlock it
    kUnreadable,   // cannot be opened or its metadata is not understood
};

class BitLockerVolume {
public:
    // Opens the BitLocker volume at `path` (a block device or an image
    // file) with `secret`, whose meaning `kind` gives. The secret is used
    // for the opening only and kept nowhere, and no library message that
    // could carry it is let out. `why`, when given, receives the reason of
    // a refusal as a phrase ("its BitLocker metadata is damaged: ...").
    static std::unique_ptr<BitLockerVolume> Open(const std::string& path, BitLockerKey kind, const std::string& secret,
                                                 BitLockerOpen* outcome, std::string* why = nullptr);
    // Ends the reader's process. It also ends with this process, and with
    // the thread that opened the volume: drop a volume in that thread.
    ~BitLockerVolume();
    BitLockerVolume(const BitLockerVolume&) = delete;
    BitLockerVolume& operator=(const BitLockerVolume&) = delete;

    // Bytes of the clear volume (as its metadata records it).
    std::uint64_t ClearBytes() const { return clearBytes_; }
    // Exactly `length` clear bytes at byte `offset` of the clear volume;
    // false when they cannot all be read (and from then on, once the
    // reader's process has ended). Safe from several threads.
    bool ReadClear(void* buffer, std::uint32_t length, std::uint64_t offset);

private:
    struct Context;
    explicit BitLockerVolume(std::unique_ptr<Context> context, std::uint64_t clearBytes);
    std::unique_ptr<Context> context_;
    std::uint64_t clearBytes_ = 0;
};

// Overwrites a secret's characters before the string is let go.
void WipeSecret(std::string& secret);

}  // namespace tav::platform
