// Between the program and tavolin-fve, the confined process that opens a
// BitLocker volume through libdislocker and reads its clear bytes: the
// descriptors the helper is started with and the messages on its socket
// (one message a packet). The clear bytes travel through a shared window.
#pragma once

#include <cstdint>

namespace tav::platform::fve {

// The helper's descriptors: 0-2 are /dev/null.
constexpr int kSocketFd = 3;   // SOCK_SEQPACKET to the program
constexpr int kVolumeFd = 4;   // the volume, read-only
constexpr int kWindowFd = 5;   // the shared window (a memfd of kWindowBytes)
constexpr int kKeyFileFd = 6;  // the key file, read-only; /dev/null for other keys
constexpr int kFirstFreeFd = 7;

constexpr std::uint32_t kWindowBytes = 4u << 20;
constexpr std::uint32_t kSecretLimit = 1024;

// The program's first message: the key kind (platform::BitLockerKey) and
// the secret's bytes (none for a key file or the clear key).
struct Hello {
    std::uint8_t kind;
    char secret[kSecretLimit];
};

enum Status : std::uint8_t { kOpened = 1, kKeyRefused = 2, kUnreadable = 3 };

// The helper's answer to the hello.
struct Opening {
    std::uint8_t status;
    std::uint64_t clearBytes;
};

// Then, any number of times: read `length` (at most kWindowBytes) clear
// bytes at `offset` into the window; the answer is the count read, -1 on
// failure.
struct ReadRequest {
    std::uint64_t offset;
    std::uint32_t length;
};
struct ReadAnswer {
    std::int64_t count;
};

}  // namespace tav::platform::fve
