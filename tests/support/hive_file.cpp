#include "support/hive_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/system.h"

namespace tavtest {
namespace {

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

void WriteEmptyHive(const std::string& path) {
    std::string f(0x2000, '\0');
    // Base block.
    std::memcpy(&f[0], "regf", 4);
    Put32(f, 0x04, 1);  // primary and secondary sequence numbers agree: closed cleanly
    Put32(f, 0x08, 1);
    Put32(f, 0x14, 1);  // format 1.3
    Put32(f, 0x18, 3);
    Put32(f, 0x20, 1);
    Put32(f, 0x24, 0x20);    // the root key's cell, from the first bin
    Put32(f, 0x28, 0x1000);  // bytes of bins
    Put32(f, 0x2C, 1);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 0x1FC; i += 4)
        sum ^= static_cast<std::uint32_t>(static_cast<unsigned char>(f[i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(f[i + 1])) << 8) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(f[i + 2])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(f[i + 3])) << 24);
    Put32(f, 0x1FC, sum);
    // The one bin.
    const std::size_t bin = 0x1000;
    std::memcpy(&f[bin], "hbin", 4);
    Put32(f, bin + 0x04, 0);
    Put32(f, bin + 0x08, 0x1000);
    // The root key ("nk"), allocated (negative size).
    const std::size_t nk = bin + 0x20;
    const std::uint32_t sk = 0x78;
    Put32(f, nk, static_cast<std::uint32_t>(-0x58));
    std::memcpy(&f[nk + 4], "nk", 2);
    Put16(f, nk + 4 + 0x02, 0x2C);  // hive entry, not deletable, ASCII name
    for (std::size_t off : {0x1C, 0x20, 0x28, 0x30}) Put32(f, nk + 4 + off, 0xFFFFFFFF);  // no lists, no class
    Put32(f, nk + 4 + 0x2C, sk);
    Put16(f, nk + 4 + 0x48, 4);
    std::memcpy(&f[nk + 4 + 0x4C], "ROOT", 4);
    // Its security record ("sk"): a self-relative descriptor with nothing in it.
    const std::size_t s = bin + sk;
    Put32(f, s, static_cast<std::uint32_t>(-0x30));
    std::memcpy(&f[s + 4], "sk", 2);
    Put32(f, s + 4 + 0x04, sk);  // the list of security records is this one
    Put32(f, s + 4 + 0x08, sk);
    Put32(f, s + 4 + 0x0C, 1);   // one key refers to it
    Put32(f, s + 4 + 0x10, 20);
    f[s + 4 + 0x14] = 1;                    // revision
    Put16(f, s + 4 + 0x14 + 2, 0x8000);     // self-relative
    // The rest of the bin is one free cell.
    Put32(f, bin + 0xA8, 0x1000 - 0xA8);
    WriteFile(path, f);
}

bool EditHive(const std::string& hive, const std::vector<std::string>& commands, std::string* output) {
    std::string script;
    for (const std::string& c : commands) script += c + "\n";
    script += "commit\n";
    const std::string file = hive + ".commands";
    WriteFile(file, script);
    std::string out;
    const int status = RunMerged({"sh", "-c", "hivexsh -w -f \"$2\" \"$1\"", "edit", hive, file}, &out);
    std::remove(file.c_str());
    if (output) *output = out;
    return status == 0;
}

std::string HexValue(int type, const std::string& bytes) {
    std::string out = "hex:" + std::to_string(type) + ":";
    char two[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02x" : ",%02x", static_cast<unsigned char>(bytes[i]));
        out += two;
    }
    return out;
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    out.append(2, '\0');
    return out;
}

std::string GuidBytes(const std::string& text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex.push_back(c);
    auto byte = [&](int i) { return static_cast<char>(std::stoi(hex.substr(static_cast<std::size_t>(2 * i), 2), nullptr, 16)); };
    std::string out;
    for (int i : {3, 2, 1, 0, 5, 4, 7, 6}) out.push_back(byte(i));
    for (int i = 8; i < 16; ++i) out.push_back(byte(i));
    return out;
}

}  // namespace tavtest
