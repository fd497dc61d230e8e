// What every command of the command line shares: its options, the
// observer that shows an operation's reports, the exits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/operation.h"
#include "ops/source_unlock.h"

namespace tav::app {

// "tavolin: MESSAGE" on stderr; 1.
int Fail(const std::string& message);
// A usage error on stderr; 2.
int Usage(const std::string& message);

struct Options {
    bool noFormat = false;
    bool noCheck = false;
    bool overwrite = false;
    bool force = false;
    bool noBootFix = false;
    bool makeEsp = false;
    bool raw = false;  // copy and backup --raw
    bool allUsers = false;  // mount --all-users
    std::string bootTemplate;
    std::string source;  // bootfix --source
    std::string output;  // make-media --output
    tav::ops::SourceKey key;  // --password, --recovery-password, --key-file
    int compress = -1;   // backup --compress LEVEL (0 after --no-compress, -1 unset)
    std::uint64_t split = 0;  // backup --split SIZE
    std::vector<std::string> sizes;  // disk --size N=SIZE, as given
    std::vector<std::string> skips;  // disk --skip N, as given
    bool dryRun = false;   // disk --dry-run
    bool keepIds = false;  // disk --keep-ids
    bool yes = false;      // disk: the question answered yes
    bool checkOnly = false;  // make-media --check
    std::vector<std::string> positional;
};

// A size as "700M", "4G", "1048576": digits, then at most one of K, M, G
// (binary multiples); false for anything else or what passes 2^62.
bool ParseSize(const std::string& text, std::uint64_t* bytes);

// `allowed` lists the flags the command takes; "--" ends the options, so
// that a path starting with "-" can be given.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed, Options* o,
                  std::string* error);

// Runs `op` with the console's observer: 0 when it succeeded, else 1.
int RunOperation(ops::Operation& op);

}  // namespace tav::app
