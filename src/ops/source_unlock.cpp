/*
 * Unlocks BitLocker sources for a copy or backup. UnlockSource opens a volume with a key, and when
 * that fails it chooses the message from the outcome and the key kind. UnlockSourceStep keeps the
 * unlocked source and the secret in shared objects; the operation's end handler drops the first
 * and wipes the second. NotEncryptedStep reads the flag that the unlock step sets.
 */
#include "ops/source_unlock.h"

#include "ops/texts.h"

namespace tav::ops {

std::string KeyKindName(platform::BitLockerKey kind) {
    switch (kind) {
        case platform::BitLockerKey::kPassword: return "the password";
        case platform::BitLockerKey::kRecoveryPassword: return "the recovery password";
        case platform::BitLockerKey::kKeyFile: return "the key file";
        case platform::BitLockerKey::kNone: break;
    }
    return "no key";
}

std::unique_ptr<UnlockedSource> UnlockSource(const std::string& path, const SourceKey& key, std::string* error) {
    error->clear();
    // Any other volume returns null with error cleared; callers use the empty error to tell this
    // case from a failure.
    if (!IsBitLockerVolume(path)) return nullptr;
    platform::BitLockerOpen outcome = platform::BitLockerOpen::kUnreadable;
    std::string why;
    std::unique_ptr<UnlockedSource> held = UnlockedSource::Unlock(path, key.kind, key.secret, &outcome, &why);
    if (held) return held;
    // An unreadable volume is reported first; otherwise the message depends on whether any key was
    // given.
    if (outcome == platform::BitLockerOpen::kUnreadable)
        *error = texts::BitLockerUnreadable(path, why);
    else if (key.kind == platform::BitLockerKey::kNone)
        *error = texts::BitLockerLocked(path);
    else
        *error = texts::BitLockerKeyRefused(path, KeyKindName(key.kind), why);
    return nullptr;
}

Step UnlockSourceStep(const std::string& source, SourceKey key, bool raw, const std::string& what, Operation& op,
                      std::shared_ptr<bool> unlocked) {
    auto secret = std::make_shared<SourceKey>(std::move(key));
    auto held = std::make_shared<std::unique_ptr<UnlockedSource>>();
    // Registered when the step is built, so the unlocked source is dropped and the secret wiped
    // even if the step never runs.
    op.AtEnd([held, secret](const OperationResult&) {
        held->reset();
        platform::WipeSecret(secret->secret);
    });
    return Step{"unlock", nullptr, [source, secret, raw, what, held, unlocked](Operation&, Observer&) {
                    if (raw) return StepReport{"unlock", Outcome::kSkipped, {}, 0};
                    std::string error;
                    *held = UnlockSource(source, *secret, &error);
                    // The secret is wiped straight after its one use, whether the unlock succeeded
                    // or not.
                    platform::WipeSecret(secret->secret);
                    if (!error.empty()) return Refused("unlock", error);
                    // Null with an empty error means the volume is not BitLocker: the step skips
                    // and unlocked stays false.
                    if (!*held) return StepReport{"unlock", Outcome::kSkipped, {}, 0};
                    *unlocked = true;
                    return Done("unlock", texts::BitLockerUnlocked(source, what));
                }};
}

Step NotEncryptedStep(std::shared_ptr<bool> unlocked, const std::string& what) {
    return Step{"note", nullptr, [unlocked, what](Operation&, Observer&) {
                    if (!*unlocked) return StepReport{"note", Outcome::kSkipped, {}, 0};
                    return Done("note", texts::NotEncrypted(what));
                }};
}

}  // namespace tav::ops
