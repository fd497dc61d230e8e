/*
 * Finds what ELF programs and shared objects load at run time by asking the dynamic loader to list
 * each file's resolved libraries. Every absolute path in that listing, plus the loader itself, is
 * merged through a sorted set with what `libraries` already held.
 */
#include "media/shared_libraries.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/executable.h"
#include "platform/process.h"

namespace tav::media {

namespace {

// The x86-64 loader, used for files that name no interpreter but whose path marks them as shared
// objects.
constexpr const char* kLoader = "/lib64/ld-linux-x86-64.so.2";

}  // namespace

bool SharedLibrariesOf(const std::vector<std::string>& files, std::vector<std::string>* libraries,
                       std::string* error) {
    std::set<std::string> found(libraries->begin(), libraries->end());
    for (const std::string& file : files) {
        // A shared object names no interpreter of its own; a program without
        // one is static (the loader's listing would crash on it).
        std::string loader = platform::ProgramInterpreter(file);
        // A file counts as a shared object when ".so" appears anywhere in its path, as in
        // "libc.so.6".
        const bool sharedObject = file.find(".so") != std::string::npos;
        if (loader.empty() && !sharedObject) continue;
        if (loader.empty()) loader = kLoader;
        found.insert(loader);
        // The loader is recorded too, because a program that names it cannot start without it.
        const platform::ProcessOutcome listed = platform::RunProcess({loader, "--list", platform::PathArgument(file)});
        if (!listed.started || listed.exitCode != 0) {
            *error = "cannot list the libraries of " + file + ": " + listed.output;
            return false;
        }
        std::istringstream lines(listed.output);
        std::string line;
        while (std::getline(lines, line)) {
            // "\tlibfoo.so.1 => /lib/x86_64-linux-gnu/libfoo.so.1 (0x...)" or
            // "\t/lib64/ld-linux-x86-64.so.2 (0x...)"; the vDSO has no file.
            const size_t arrow = line.find("=> ");
            // For "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x7f..)", the path begins after
            // "=> " and ends before " (". A line with no arrow starts at its first non-blank, so
            // "\tlinux-vdso.so.1 (0x..)" yields a relative name that is dropped below.
            size_t start = arrow != std::string::npos ? arrow + 3 : line.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            const size_t end = line.find(" (", start);
            const std::string path = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (path == "not found" || line.find("=> not found") != std::string::npos) {
                *error = file + " needs a library that is not found: " + line;
                return false;
            }
            if (!path.empty() && path[0] == '/') found.insert(path);
        }
    }
    // Assigning only here leaves `libraries` as it was whenever any file fails.
    libraries->assign(found.begin(), found.end());
    return true;
}

}  // namespace tav::media
