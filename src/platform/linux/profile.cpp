/*
 * Reads one unsigned number from an INI file with the inih parser, whose callback sees every entry
 * and keeps the last one whose section and key match without regard to case.
 */
#include "platform/profile.h"

#include <ini.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace tav::platform {
namespace {

struct Lookup {
    const std::string* section;
    const std::string* key;
    std::string value;
    bool found = false;
};

int OnEntry(void* user, const char* section, const char* name, const char* value) {
    auto* l = static_cast<Lookup*>(user);
    // Returning 1 keeps parsing, so a later duplicate overwrites an earlier one.
    if (strcasecmp(section, l->section->c_str()) == 0 && strcasecmp(name, l->key->c_str()) == 0) {
        l->value = value;
        l->found = true;
    }
    return 1;
}

}  // namespace

std::uint32_t ReadProfileUInt(const std::string& file, const std::string& section,
                              const std::string& key, std::uint32_t fallback) {
    Lookup l{&section, &key, {}, false};
    // A missing or unreadable file, or an absent key, gives `fallback`.
    if (ini_parse(file.c_str(), OnEntry, &l) < 0 || !l.found) return fallback;
    // As the profile API reads numbers: leading digits, optional sign; a
    // negative value wraps as an unsigned number.
    const char* s = l.value.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    // A present but non-numeric value gives 0, not the fallback; "-1" gives 4294967295 and "12x"
    // gives 12.
    if (end == s) return 0;
    return static_cast<std::uint32_t>(v);
}

}  // namespace tav::platform
