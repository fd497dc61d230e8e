#include "bootfix/fat_rebuild.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/byte_order.h"
#include "platform/confined_tree.h"
#include "platform/disks.h"
#include "platform/process.h"

namespace tav {
namespace {

const std::vector<std::string> kMtools{"MTOOLS_SKIP_CHECK=1"};

bool Run(const std::vector<std::string>& argv, const std::string& what, std::string* problem) {
    const platform::ProcessOutcome o = platform::RunProcess(argv, kMtools);
    if (o.interrupted) {
        *problem = "stopped by the user";
        return false;
    }
    if (!o.started || o.exitCode != 0) {
        *problem = what + " failed" + (o.output.empty() ? "" : ": " + o.output);
        return false;
    }
    return true;
}

// The attribute letters mattrib lists before each path, and the path.
struct Attributes {
    std::string path;  // "::/EFI/Microsoft/Boot/BCD"
    bool readOnly = false, hidden = false, system = false, archive = false;
};

std::vector<Attributes> ListAttributes(const std::string& volume, std::string* problem) {
    std::vector<Attributes> out;
    const platform::ProcessOutcome o = platform::RunProcess({"mattrib", "-i", volume, "-/", "::/"}, kMtools);
    if (!o.started || o.exitCode != 0) {
        *problem = "mattrib cannot list " + volume + (o.output.empty() ? "" : ": " + o.output);
        return out;
    }
    std::istringstream lines(o.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("::/");
        if (at == std::string::npos) continue;
        Attributes a;
        a.path = line.substr(at);
        const std::string flags = line.substr(0, at);
        a.archive = flags.find('A') != std::string::npos;
        a.system = flags.find('S') != std::string::npos;
        a.hidden = flags.find('H') != std::string::npos;
        a.readOnly = flags.find('R') != std::string::npos;
        out.push_back(a);
    }
    return out;
}

}  // namespace

FatContent ListFatContent(const std::string& volume, std::string* problem) {
    FatContent c;
    const platform::ProcessOutcome o = platform::RunProcess({"mdir", "-/", "-a", "-i", volume, "::/"}, kMtools);
    // A volume without a file: mdir finds nothing to list and says so.
    if (o.started && o.exitCode == 1 && o.output.find("File \"::/\" not found") != std::string::npos) return c;
    if (!o.started || o.exitCode != 0) {
        *problem = "mdir cannot list " + volume + (o.output.empty() ? "" : ": " + o.output);
        return c;
    }
    // The sum comes last: after "Total files listed:" when there are
    // folders, else the root folder's own "N files  B bytes" line (numbers
    // grouped by spaces: "20 000 000"); the free bytes' line is not it. An
    // empty volume lists none.
    const std::size_t total = o.output.rfind("Total files listed:");
    std::istringstream lines(total == std::string::npos ? o.output : o.output.substr(total));
    std::string line, sum;
    while (std::getline(lines, line))
        if (line.find(" bytes") != std::string::npos && line.find("free") == std::string::npos &&
            line.find(" file") != std::string::npos)
            sum = line;
    if (sum.empty()) return c;
    const std::size_t word = sum.find(" file");
    const auto number = [&](const std::string& text) -> std::uint64_t {
        std::string digits;
        for (char ch : text)
            if (ch >= '0' && ch <= '9') digits.push_back(ch);
        if (digits.empty() || digits.size() > 19) {
            *problem = "mdir's listing of " + volume + " gives no total";
            return 0;
        }
        return std::stoull(digits);
    };
    c.files = number(sum.substr(0, word));
    const std::size_t after = sum.find(' ', word + 1);
    c.bytes = number(sum.substr(after, sum.find(" bytes") - after));
    return c;
}

std::uint64_t SmallestFatVolume(const FatContent& content, bool fat32) {
    constexpr std::uint64_t kMiB = 1u << 20;
    // A cluster of up to 4 KiB lost at the end of each file, folders and
    // tables in a few MiB more.
    const std::uint64_t need = content.bytes + content.files * 4096 + 4 * kMiB;
    const std::uint64_t least = fat32 ? 36 * kMiB : 1 * kMiB;
    return std::max(need, least);
}

bool RebuildFatVolume(const std::string& from, const std::string& to, std::uint64_t toStart, std::uint64_t volumeBytes,
                      std::string* problem) {
    // What the source's boot sector records: its kind, volume ID and label.
    std::uint8_t boot[512] = {};
    {
        std::ifstream in(from, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(boot), sizeof boot)) {
            *problem = "the FAT boot sector cannot be read";
            return false;
        }
    }
    const platform::ProbeResult probe = platform::ProbeDevice(from);
    const bool fat32 = probe.version == "FAT32";
    const std::uint32_t id = Le32(boot + (fat32 ? 0x43 : 0x27));
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08X", id);
    std::vector<std::string> mkfs{"mkfs.fat", "-F", fat32 ? "32" : probe.version == "FAT12" ? "12" : "16", "-i", idText,
                                  "-h", std::to_string(toStart)};
    if (!probe.label.empty() && probe.label.size() <= 11) {
        mkfs.push_back("-n");
        mkfs.push_back(probe.label);
    }
    mkfs.push_back(platform::PathArgument(to));
    if (!Run(mkfs, "mkfs.fat", problem)) return false;
    // The files through a private folder of this run (mtools cleans the
    // names it writes there of separators; nothing in it is a link).
    std::string error;
    const auto staging = platform::ConfinedTree::Scratch("fatcopy", &error);
    if (!staging) {
        *problem = error;
        return false;
    }
    const std::vector<Attributes> attributes = ListAttributes(from, problem);
    if (!problem->empty()) return false;
    // What the files add up to, before any is copied out: a FAT whose
    // chains are shared among its files may list far more than it holds.
    const std::uint64_t listedBytes = ListFatContent(from, problem).bytes;
    if (!problem->empty()) return false;
    if (listedBytes > volumeBytes) {
        *problem = "its files add up to " + std::to_string(listedBytes) + " bytes, more than the volume's " +
                   std::to_string(volumeBytes) + ": it is damaged (nothing was copied)";
        return false;
    }
    // Out: each entry of the root (hidden and system ones too), whole.
    const platform::ProcessOutcome listed = platform::RunProcess({"mdir", "-a", "-b", "-i", from, "::/"}, kMtools);
    std::istringstream entries(listed.started && listed.exitCode == 0 ? listed.output : std::string());
    std::string entry;
    while (std::getline(entries, entry)) {
        // (The tools' complaints about the device's geometry come in the
        // same output, before a path on its line.)
        const std::size_t at = entry.find("::/");
        if (at == std::string::npos) continue;
        entry.erase(0, at);
        while (!entry.empty() && (entry.back() == '/' || entry.back() == '\r')) entry.pop_back();
        if (entry.size() <= 3) continue;
        if (!Run({"mcopy", "-s", "-p", "-m", "-n", "-Q", "-i", from, entry, staging->root() + "/"}, "copying " + entry + " out",
                 problem))
            return false;
    }
    // In: what came out, each entry of the folder whole.
    for (const auto& e : std::filesystem::directory_iterator(staging->root())) {
        if (e.is_symlink() || (!e.is_directory() && !e.is_regular_file())) continue;
        if (!Run({"mcopy", "-s", "-p", "-m", "-n", "-Q", "-i", to, e.path().string(), "::/"},
                 "copying " + e.path().filename().string() + " in", problem))
            return false;
    }
    // The attributes, each as the source had them.
    for (const Attributes& a : attributes) {
        std::vector<std::string> argv{"mattrib", "-i", to};
        argv.push_back(a.readOnly ? "+r" : "-r");
        argv.push_back(a.hidden ? "+h" : "-h");
        argv.push_back(a.system ? "+s" : "-s");
        argv.push_back(a.archive ? "+a" : "-a");
        argv.push_back(a.path);
        if (!Run(argv, "mattrib", problem)) return false;
    }
    return true;
}

}  // namespace tav
