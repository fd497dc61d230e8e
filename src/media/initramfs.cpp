/*
 * Packs a directory tree into a gzip-compressed cpio newc archive with libarchive. It collects and
 * sorts every path below the root, then writes one entry per symbolic link, folder or regular
 * file. File contents are streamed in 1 MiB pieces. Closing the archive at the end writes the
 * compressed trailer, and failures there are reported too.
 */
#include "media/initramfs.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace tav::media {

namespace fs = std::filesystem;

namespace {

// These deleters free the writer and each entry on every return, the early error returns included;
// archive_write_free also closes a writer still open.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFreer {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

bool WriteInitramfs(const std::string& root, const std::string& output, std::string* error) {
    std::unique_ptr<archive, ArchiveCloser> out(archive_write_new());
    if (!out || archive_write_set_format_cpio_newc(out.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
        archive_write_open_filename(out.get(), output.c_str()) != ARCHIVE_OK) {
        const char* why = out ? archive_error_string(out.get()) : nullptr;
        *error = "cannot write " + output + ": " + (why ? why : "no archive");
        return false;
    }
    // Parents before their children, in a stable order.
    std::vector<fs::path> paths;
    std::error_code ec;
    // The iterator does not follow links to folders, so a link is archived as a link, not walked.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.push_back(it->path());
    if (ec) {
        *error = "cannot walk " + root + ": " + ec.message();
        return false;
    }
    // Paths compare element by element, so a folder sorts before its contents and the unpacker
    // creates parents first.
    std::sort(paths.begin(), paths.end());
    std::vector<char> buffer(1 << 20);
    for (const fs::path& path : paths) {
        const fs::file_status st = fs::symlink_status(path, ec);
        if (ec) {
            *error = "cannot look at " + path.string() + ": " + ec.message();
            return false;
        }
        std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
        // Names are relative to root, so the archive unpacks in root's place.
        archive_entry_set_pathname(entry.get(), path.lexically_relative(root).string().c_str());
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        // Keeps permission, setuid, setgid and sticky bits; every entry is owned by uid and gid 0.
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(st.permissions()) & 07777);
        std::uint64_t size = 0;
        // Size starts at 0 so links and folders carry no data; only regular files get their real
        // size.
        archive_entry_set_size(entry.get(), 0);
        if (fs::is_symlink(st)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), fs::read_symlink(path).string().c_str());
            archive_entry_set_perm(entry.get(), 0777);
        } else if (fs::is_directory(st)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (fs::is_regular_file(st)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            size = fs::file_size(path);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        } else {
            continue;  // devices come from devtmpfs at start
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
            *error = "cannot add " + path.string() + ": " + archive_error_string(out.get());
            return false;
        }
        // Empty files get only a header.
        if (size == 0) continue;
        std::ifstream in(path, std::ios::binary);
        // The last read is usually short and ends the loop, but its gcount bytes are still
        // written; a short write by libarchive counts as failure.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0 && archive_write_data(out.get(), buffer.data(), static_cast<size_t>(got)) != got) {
                *error = "cannot add " + path.string() + ": " + archive_error_string(out.get());
                return false;
            }
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        *error = "cannot finish " + output + ": " + archive_error_string(out.get());
        return false;
    }
    return true;
}

}  // namespace tav::media
