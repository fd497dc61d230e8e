#include "platform/profile.h"

#include <ini.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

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
    if (strcasecmp(section, l->section->c_str()) == 0 && strcasecmp(name, l->key->c_str()) == 0) {
        l->value = value;
        l->found = true;
    }
    return 1;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::uint32_t ReadProfileUInt(const std::string& file, const std::string& section,
                              const std::string& key, std::uint32_t fallback) {
    Lookup l{&section, &key, {}, false};
    if (ini_parse(file.c_str(), OnEntry, &l) < 0 || !l.found) return fallback;
    // As the profile API reads numbers: leading digits, optional sign; a
    // negative value wraps as an unsigned number.
    const char* s = l.value.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return 0;
    return static_cast<std::uint32_t>(v);
}

bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value) {
    std::vector<std::string> lines;
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    const std::string entry = key + "=" + value;
    bool inSection = false, done = false;
    size_t sectionEnd = std::string::npos;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string t = Trim(lines[i]);
        if (!t.empty() && t.front() == '[') {
            if (inSection) { sectionEnd = i; break; }
            size_t close = t.find(']');
            inSection = close != std::string::npos &&
                        strcasecmp(Trim(t.substr(1, close - 1)).c_str(), section.c_str()) == 0;
            if (inSection) sectionEnd = lines.size();
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq != std::string::npos && strcasecmp(Trim(t.substr(0, eq)).c_str(), key.c_str()) == 0) {
            lines[i] = entry;
            done = true;
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        } else {
            // Insert after the section's last non-blank line.
            size_t at = sectionEnd;
            while (at > 0 && Trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + static_cast<long>(at), entry);
        }
    }
    std::ofstream out(file, std::ios::trunc);
    if (!out) return false;
    for (const std::string& l : lines) out << l << "\r\n";
    return static_cast<bool>(out);
}

}  // namespace tav::platform
