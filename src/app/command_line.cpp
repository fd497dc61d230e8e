/*
 * Turns a command's arguments into the Options every command shares, and runs an operation with an
 * observer that reports to stderr. ParseOptions checks each flag against the command's list. Key
 * flags go through KeyFlag and TakeKey, which read a password from the terminal when given "-".
 * Sizes go through ParseSize. RunOperation hands a ConsoleObserver to the operation. The observer
 * prints step announcements and outcomes, rewrites one progress line while stderr is a terminal,
 * and turns an interrupt into a stop request. Fail and Usage print a message and give exit codes 1
 * and 2.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ops/progress.h"
#include "platform/clock.h"
#include "platform/compression.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tav::app {
namespace {

// The flags that unlock a BitLocker source, and the key kind each gives.
bool KeyFlag(const std::string& flag, tav::platform::BitLockerKey* kind) {
    // Any other flag returns false and leaves *kind untouched.
    if (flag == "--password") *kind = tav::platform::BitLockerKey::kPassword;
    else if (flag == "--recovery-password") *kind = tav::platform::BitLockerKey::kRecoveryPassword;
    else if (flag == "--key-file") *kind = tav::platform::BitLockerKey::kKeyFile;
    else return false;
    return true;
}

// "-" for a password or recovery password: read from the terminal without
// echo, so the secret is never on the process list.
bool TakeKey(const std::string& flag, const std::string& value, Options* o, std::string* error) {
    tav::platform::BitLockerKey kind{};
    // The only caller reaches this after KeyFlag accepted the flag, so kind is always set here.
    KeyFlag(flag, &kind);
    // A second key flag is refused even when it has the same kind as the first.
    if (o->key.kind != tav::platform::BitLockerKey::kNone) {
        *error = "give one key only (--password, --recovery-password or --key-file)";
        return false;
    }
    o->key.kind = kind;
    // Reading from the terminal on "-" applies only to the two password kinds. A key file value is
    // always taken as a path.
    if (kind == tav::platform::BitLockerKey::kKeyFile) {
        o->key.secret = tav::platform::PathArgument(value);
    } else if (value == "-") {
        const std::string prompt = kind == tav::platform::BitLockerKey::kPassword ? "BitLocker password: "
                                                                                  : "BitLocker recovery password: ";
        if (!tav::platform::ReadSecret(prompt, &o->key.secret)) {
            *error = flag + " - found no key on the terminal or standard input";
            return false;
        }
    } else {
        o->key.secret = value;
    }
    return true;
}

// The smallest part an image is split into.
constexpr std::uint64_t kLeastSplit = 1u << 20;

// Shows what an operation reports: its announcements and outcomes on
// stderr, a progress line when stderr is a terminal; Ctrl-C asks it to stop.
class ConsoleObserver : public tav::ops::Observer {
public:
    // Whether stderr is a terminal is decided once, here. Elapsed time counts from this
    // construction, which RunOperation does just before Run.
    ConsoleObserver() : tty_(tav::platform::StderrIsTerminal()) {
        clock_.startSeconds = tav::platform::MonotonicSeconds();
    }
    void StepStarted(const std::string&, const std::string& what) override {
        if (!what.empty()) std::fprintf(stderr, "tavolin: %s\n", what.c_str());
    }
    void StepEnded(const tav::ops::StepReport& r) override {
        // Once the transfer step ends, a progress line that was shown is rewritten from the last
        // figures and closed with a newline, so the outcome text starts on a line of its own.
        if (r.step == "transfer" && tty_ && progressShown_) {
            const tav::ProgressFigures f = tav::ProgressTick(clock_, last_.totalBytes, last_.doneBytes,
                                                             tav::platform::MonotonicSeconds());
            std::fprintf(stderr, "\r%3d%%  %s of %s  elapsed %s                    \n", f.percent, f.copied.c_str(),
                         f.total.c_str(), f.elapsed.c_str());
        }
        if (!r.text.empty()) std::fprintf(stderr, "tavolin: %s\n", r.text.c_str());
    }
    void Progress(const tav::ops::TransferProgress& p) override {
        // The figures are kept even off a terminal, but only a terminal ever prints them.
        last_ = p;
        if (!tty_) return;
        progressShown_ = true;
        const tav::ProgressFigures f =
            tav::ProgressTick(clock_, p.totalBytes, p.doneBytes, tav::platform::MonotonicSeconds());
        // The leading \r rewrites the same line. The trailing spaces cover what a longer earlier
        // line left behind.
        std::fprintf(stderr, "\r%3d%%  %s of %s  elapsed %s  remaining %s   ", f.percent, f.copied.c_str(),
                     f.total.c_str(), f.elapsed.c_str(), f.remaining.c_str());
    }
    bool StopWanted() override {
        // Every call after an interrupt returns true. The message is printed only on the first of
        // them.
        if (!tav::platform::InterruptRequested()) return false;
        if (tty_ && !stopShown_) std::fprintf(stderr, "\nstopping...\n");
        stopShown_ = true;
        return true;
    }

private:
    bool tty_;
    bool progressShown_ = false;
    bool stopShown_ = false;
    tav::ProgressClock clock_;
    tav::ops::TransferProgress last_;
};

}  // namespace

int Fail(const std::string& message) {
    std::fprintf(stderr, "tavolin: %s\n", message.c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tavolin: %s (see tavolin --help)\n", message.c_str());
    return 2;
}



// A size as "700M", "4G", "1048576": digits, then at most one of K, M, G
// (binary multiples); false for anything else or what passes 2^62.
bool ParseSize(const std::string& text, std::uint64_t* bytes) {
    // Counts the leading digits. More than 18 digits, or more than one character after them,
    // fails. For example, "700M" gives 3 digits and a shift of 20, and 700 is within 2^62 >> 20.
    // The result is 700 << 20 = 734003200.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 18 || text.size() - digits > 1) return false;
    unsigned shift = 0;
    if (digits < text.size()) {
        const char unit = text[digits];
        // 99 marks a unit letter other than K, M or G.
        shift = unit == 'K' || unit == 'k' ? 10 : unit == 'M' || unit == 'm' ? 20 : unit == 'G' || unit == 'g' ? 30 : 99;
        if (shift == 99) return false;
    }
    // At most 18 digits, so the value stays below 10^18, within stoull's range.
    const std::uint64_t n = std::stoull(text.substr(0, digits));
    // Bounding n by 2^62 >> shift keeps n << shift at or below 2^62.
    if (n > (1ull << 62) >> shift) return false;
    *bytes = n << shift;
    return true;
}

// `allowed` lists the flags the command takes; "--" ends the options, so
// that a path starting with "-" can be given.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed, Options* o,
                  std::string* error) {
    // A lone "-" is not a flag (size must pass 1), so it becomes a positional. After "--" every
    // argument is positional, including a second "--".
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool isFlag = !optionsEnded && a.size() > 1 && a[0] == '-';
        if (isFlag && a == "--") {
            optionsEnded = true;
        } else if (isFlag) {
            // Each flag must be on the command's list before any handling, so a flag known below
            // but missing from the list is refused.
            if (std::find(allowed.begin(), allowed.end(), a) == allowed.end()) {
                *error = "unknown option " + a;
                return false;
            }
            tav::platform::BitLockerKey kind{};
            // Key flags take the next argument as their value, whatever it looks like.
            if (KeyFlag(a, &kind)) {
                if (i + 1 >= args.size()) {
                    *error = a + " needs a value";
                    return false;
                }
                if (!TakeKey(a, args[++i], o, error)) return false;
                continue;
            }
            if (a == "--compress") {
                const int most = tav::platform::MaxCompressionLevel();
                char* end = nullptr;
                // strtol runs only when a value follows. The value must parse to its end and lie
                // from 1 to the library's maximum, so "--compress 3x" fails at the x.
                const long level = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : 0;
                if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' || level < 1 || level > most) {
                    *error = "--compress needs a level from 1 to " + std::to_string(most);
                    return false;
                }
                o->compress = static_cast<int>(level);
                ++i;
                continue;
            }
            // --compress sets a level and --no-compress sets 0, so whichever comes last wins.
            if (a == "--no-compress") o->compress = 0;
            if (a == "--split") {
                // A split size must parse and be at least kLeastSplit; 1M is the smallest that
                // passes.
                if (i + 1 >= args.size() || !ParseSize(args[i + 1], &o->split) || o->split < kLeastSplit) {
                    *error = "--split needs a size of at least 1M, as a number of bytes with K, M or G (700M, 4G)";
                    return false;
                }
                ++i;
                continue;
            }
            // Kept as given and repeatable. Each command checks these later.
            if (a == "--size" || a == "--skip") {
                if (i + 1 >= args.size()) {
                    *error = a + " needs a value";
                    return false;
                }
                (a == "--size" ? o->sizes : o->skips).push_back(args[++i]);
                continue;
            }
            // Each of these three fields keeps its last occurrence.
            if (a == "--boot-template" || a == "--source" || a == "--output") {
                if (i + 1 >= args.size()) {
                    *error = a + " needs a value";
                    return false;
                }
                (a == "--source" ? o->source : a == "--output" ? o->output : o->bootTemplate) =
                    tav::platform::PathArgument(args[++i]);
                continue;
            }
            if (a == "--no-boot-fix") o->noBootFix = true;
            if (a == "--make-esp") o->makeEsp = true;
            if (a == "--no-format") o->noFormat = true;
            if (a == "--no-check") o->noCheck = true;
            if (a == "--overwrite") o->overwrite = true;
            if (a == "--force") o->force = true;
            if (a == "--raw") o->raw = true;
            if (a == "--all-users") o->allUsers = true;
            if (a == "--dry-run") o->dryRun = true;
            if (a == "--keep-ids") o->keepIds = true;
            if (a == "--check") o->checkOnly = true;
            if (a == "--yes") o->yes = true;
        } else {
            // A path beginning with "-" stays a path in every tool it is
            // handed to.
            // "-" alone is standard input or output.
            o->positional.push_back(a == "-" ? a : tav::platform::PathArgument(a));
        }
    }
    return true;
}

// The observer lives only for this Run. Success gives 0 and anything else gives 1.
int RunOperation(tav::ops::Operation& op) {
    ConsoleObserver observer;
    return op.Run(observer).Succeeded() ? 0 : 1;
}


}  // namespace tav::app
