/*
 * Makes a copied Windows name the copies of the partitions it recorded. RepointWindows mounts the
 * NTFS volume, reaches files only through a ConfinedTree, swaps matching MountedDevices values in
 * the SYSTEM hive, and then edits ReAgent.xml through RepointRecoveryAgent. That function decodes
 * UTF-16LE when a byte order mark leads and hands the text to RepointText. RepointText finds
 * WinreLocation and ImageLocation tags and lets RepointLocation compare and replace their offset
 * and disk attributes. Widen, Narrow and Lower let these templates work on both std::string and
 * std::u16string.
 */
#include "bootfix/disk_identities.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/confined_tree.h"
#include "platform/offline_hive.h"
#include "platform/temporary_mount.h"

namespace tav {
namespace {

// Each byte becomes one character of Text, which keeps the text unchanged only for ASCII input.
template <typename Text>
Text Widen(const std::string& ascii) {
    return Text(ascii.begin(), ascii.end());
}

template <typename Text>
std::string Narrow(const Text& text) {
    std::string out;
    // Non-ASCII characters become '?', so such a value never equals the decimal or GUID text it is
    // compared with.
    for (auto c : text) out.push_back(static_cast<unsigned>(c) < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

template <typename Text>
std::string Lower(const Text& text) {
    std::string out = Narrow(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// The value of attribute `name` in the element text `element` (its first
// character the '<'), and where it stands; npos when it has none.
template <typename Text>
std::size_t AttributeAt(const Text& element, const std::string& name, std::size_t* length) {
    // The leading space keeps a key from matching inside a longer name: " id=" does not hit
    // "guid=". An unquoted value is passed over; for offset="1048576" the result points at '1'
    // with length 7.
    const Text key = Widen<Text>(" " + name + "=");
    for (std::size_t at = element.find(key); at != Text::npos; at = element.find(key, at + 1)) {
        const std::size_t quote = at + key.size();
        if (quote >= element.size() || (element[quote] != '"' && element[quote] != '\'')) continue;
        const std::size_t end = element.find(element[quote], quote + 1);
        if (end == Text::npos) return Text::npos;
        *length = end - quote - 1;
        return quote + 1;
    }
    return Text::npos;
}

// The location in `element` (a WinreLocation or ImageLocation) made to
// name `to` when it names `from`; true when it did.
template <typename Text>
bool RepointLocation(Text& element, const Repoint& m) {
    std::size_t offsetLength = 0, idLength = 0;
    const std::size_t offsetAt = AttributeAt(element, "offset", &offsetLength);
    // The offset must equal the source partition's starting byte, written in decimal.
    if (offsetAt == Text::npos || Narrow(element.substr(offsetAt, offsetLength)) != std::to_string(m.from.startBytes))
        return false;
    if (m.from.gpt) {
        const std::size_t guidAt = AttributeAt(element, "guid", &idLength);
        // GUIDs are compared without regard to case, in the braced form that GuidText makes.
        if (guidAt == Text::npos || Lower(element.substr(guidAt, idLength)) != Lower(GuidText(m.from.diskGuid))) return false;
        // The later attribute first, so that the earlier one's place holds.
        const std::pair<std::size_t, std::pair<std::size_t, std::string>> edits[2] = {
            {offsetAt, {offsetLength, std::to_string(m.to.startBytes)}}, {guidAt, {idLength, GuidText(m.to.diskGuid)}}};
        // first is 0 when the offset stands after the GUID, so the edits run from the higher
        // position down.
        const int first = offsetAt > guidAt ? 0 : 1;
        for (int i : {first, 1 - first}) element.replace(edits[i].first, edits[i].second.first, Widen<Text>(edits[i].second.second));
        return true;
    }
    const std::size_t idAt = AttributeAt(element, "id", &idLength);
    // Without GPT, the id attribute must hold the source disk signature in decimal.
    if (idAt == Text::npos || Narrow(element.substr(idAt, idLength)) != std::to_string(m.from.diskSignature)) return false;
    const std::pair<std::size_t, std::pair<std::size_t, std::string>> edits[2] = {
        {offsetAt, {offsetLength, std::to_string(m.to.startBytes)}}, {idAt, {idLength, std::to_string(m.to.diskSignature)}}};
    const int first = offsetAt > idAt ? 0 : 1;
    for (int i : {first, 1 - first}) element.replace(edits[i].first, edits[i].second.first, Widen<Text>(edits[i].second.second));
    return true;
}

template <typename Text>
Text RepointText(Text text, const std::vector<Repoint>& moves, int* changed) {
    for (const char* tag : {"<WinreLocation", "<ImageLocation"}) {
        const Text open = Widen<Text>(tag);
        for (std::size_t at = text.find(open); at != Text::npos; at = text.find(open, at + 1)) {
            // An element runs to its first '>'; a tag that is never closed ends the search for
            // that tag.
            const std::size_t end = text.find(static_cast<typename Text::value_type>('>'), at);
            if (end == Text::npos) break;
            Text element = text.substr(at, end - at + 1);
            // Only the first matching move is applied, and each rewritten element counts once.
            for (const Repoint& m : moves) {
                if (!RepointLocation(element, m)) continue;
                text.replace(at, end - at + 1, element);
                ++*changed;
                break;
            }
        }
    }
    return text;
}

}  // namespace

std::string GuidText(const std::array<std::uint8_t, 16>& g) {
    char text[40];
    // The first three fields are stored little-endian and are swapped; the last eight bytes print
    // in order. Bytes 00 01 … 0F give "{03020100-0504-0706-0809-0A0B0C0D0E0F}", 38 characters plus
    // the terminator in 40.
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::string RepointRecoveryAgent(const std::string& xml, const std::vector<Repoint>& moves, int* changed) {
    *changed = 0;
    // The mark FF FE means UTF-16LE: each later pair becomes one char16_t, low byte first, and is
    // written back the same way after the mark. Without the mark, the bytes are edited as they
    // are.
    if (xml.size() >= 2 && static_cast<unsigned char>(xml[0]) == 0xFF && static_cast<unsigned char>(xml[1]) == 0xFE) {
        std::u16string text;
        for (std::size_t i = 2; i + 1 < xml.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(xml[i]) | static_cast<unsigned char>(xml[i + 1]) << 8));
        text = RepointText(text, moves, changed);
        std::string out = xml.substr(0, 2);
        for (char16_t c : text) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        // An odd trailing byte is not decoded and goes back unchanged.
        if (xml.size() % 2 != 0) out.push_back(xml.back());
        return out;
    }
    return RepointText(xml, moves, changed);
}

WindowsRepoint RepointWindows(const std::string& volume, const std::vector<Repoint>& moves) {
    WindowsRepoint r;
    std::string error;
    auto mount = platform::TemporaryMount::Ntfs(volume, &error);
    if (!mount) {
        r.problem = error;
        return r;
    }
    // Nothing inside the volume is reached through a link.
    const auto tree = platform::ConfinedTree::Open(mount->path(), &error);
    if (!tree) {
        r.problem = error;
        return r;
    }
    // Without the SYSTEM hive, the result keeps holdsWindows false and carries the lookup's error.
    const std::string system = tree->FindIgnoringCase("Windows/System32/config/SYSTEM", &error);
    if (system.empty()) {
        r.problem = error;
        return r;
    }
    r.holdsWindows = true;
    const auto systemFile = tree->OpenFile(system, &error);
    auto hive = systemFile ? platform::OfflineHive::Open(systemFile->SystemPath(), true, &error) : nullptr;
    const std::uint64_t key = hive ? hive->Find("MountedDevices") : 0;
    if (key == 0) {
        r.problem = "the SYSTEM hive cannot be read" + (error.empty() ? "" : ": " + error);
        return r;
    }
    std::vector<platform::HiveValue> values = hive->Values(key);
    for (platform::HiveValue& v : values)
        for (const Repoint& m : moves)
            if (v.data == VolumeIdentity(m.from)) {
                v.data = VolumeIdentity(m.to);
                ++r.values;
                break;
            }
    // The hive is written back only when a value changed.
    if (r.values > 0 && (!hive->SetValues(key, values) ||
                         !tree->PlaceFile(system, [&](const std::string& fresh) { return hive->WriteTo(fresh); }, &error))) {
        r.problem = "the SYSTEM hive cannot be written" + (error.empty() ? "" : ": " + error);
        return r;
    }
    const std::string agent = tree->FindIgnoringCase("Windows/System32/Recovery/ReAgent.xml", &error);
    if (agent.empty()) {
        // A missing ReAgent.xml with no lookup error is not treated as a problem.
        if (!error.empty()) r.problem = error;
        return r;
    }
    const auto agentFile = tree->OpenFile(agent, &error);
    if (!agentFile) {
        r.problem = error;
        return r;
    }
    std::ifstream in(agentFile->SystemPath(), std::ios::binary);
    std::string xml;
    // A record of a few kilobytes: anything past 1 MiB is not one.
    xml.resize(1u << 20);
    in.read(xml.data(), static_cast<std::streamsize>(xml.size()));
    // The string is cut to what was actually read, so a file of a few kilobytes keeps its real
    // size.
    xml.resize(static_cast<std::size_t>(in.gcount()));
    const std::string edited = RepointRecoveryAgent(xml, moves, &r.locations);
    if (r.locations > 0 && !tree->PlaceFile(agent,
                                            [&](const std::string& fresh) {
                                                std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
                                                out.write(edited.data(), static_cast<std::streamsize>(edited.size()));
                                                return static_cast<bool>(out.flush());
                                            },
                                            &error))
        r.problem = "ReAgent.xml cannot be written: " + error;
    return r;
}

}  // namespace tav
