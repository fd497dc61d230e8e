/*
 * Returns the program interpreter path from the PT_INTERP segment of a 64-bit ELF file, checking
 * the header before following any of its offsets.
 */
#include "platform/executable.h"

#include <elf.h>

#include <fstream>
#include <vector>

namespace tav::platform {

std::string ProgramInterpreter(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return {};
    // Anything but a 64-bit ELF with the expected program-header size and at most 512 headers
    // gives an empty string. A file with no PT_INTERP segment also gives one at the end.
    if (std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 512)
        return {};
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    if (!file.read(reinterpret_cast<char*>(segments.data()),
                   static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr))))
        return {};
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_INTERP || s.p_filesz == 0 || s.p_filesz > 4096) continue;
        std::string interpreter(s.p_filesz, '\0');
        file.seekg(static_cast<std::streamoff>(s.p_offset));
        if (!file.read(interpreter.data(), static_cast<std::streamsize>(interpreter.size()))) return {};
        while (!interpreter.empty() && interpreter.back() == '\0') interpreter.pop_back();
        return interpreter;
    }
    return {};
}

}  // namespace tav::platform
