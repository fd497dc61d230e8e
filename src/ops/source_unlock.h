// A BitLocker source opened with the key a person gives, before anything
// else of the operation reads it or writes anywhere.
#pragma once

#include <memory>
#include <string>

#include "device/bitlocker_source.h"
#include "ops/operation.h"
#include "platform/bitlocker.h"

namespace tav::ops {

// The key given for a source: kNone when none was given (a volume whose
// protection is suspended opens with none). For kKeyFile the secret is the
// key file's path.
struct SourceKey {
    platform::BitLockerKey kind = platform::BitLockerKey::kNone;
    std::string secret;
};

// "the password", "the recovery password", "the key file", "no key".
std::string KeyKindName(platform::BitLockerKey kind);

// Opens `path` with `key` when it is a BitLocker volume: the returned
// object holds it unlocked (its path reads clear) while it lives. Null with
// an empty `error` for any other volume; null with the reason (which kind
// of key failed, or which keys are accepted) when it stays locked.
std::unique_ptr<UnlockedSource> UnlockSource(const std::string& path, const SourceKey& key, std::string* error);

// The first step of a copy or backup: unlocks a BitLocker source into
// `held` until the operation ends, refused before anything is written when
// the key does not open it. Does nothing for other volumes, and when `raw`
// (every sector is carried as it is, still encrypted). The key is wiped
// once it has been used. `unlocked` is set when the source was opened so.
Step UnlockSourceStep(const std::string& source, SourceKey key, bool raw, const std::string& what, Operation& op,
                      std::shared_ptr<bool> unlocked);

// The closing line of a run whose source was unlocked: the `what` ("copy",
// "image") holds the files in clear. Skipped for other sources.
Step NotEncryptedStep(std::shared_ptr<bool> unlocked, const std::string& what);

}  // namespace tav::ops
