// A folder tree whose files are reached without ever following a link: the
// inside of a volume mounted for a job, a boot template, a staging folder.
// The root is opened once, as named, and held open; every name below it is
// then opened one at a time beneath its folder, so that a symbolic link, a
// junction or any other reparse point met on the way is refused with its
// path inside the tree, never followed out of it. Walks are bounded and
// stop when the program is asked to (Ctrl-C, SIGTERM).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tav::platform {

// What a walk may see before it gives up: folders below the root, names in all.
struct WalkLimits {
    int depth = 24;
    std::size_t entries = 100000;
    // Asked before each name: true ends the walk ("stopped"). By default the
    // program's own interruption (console.h).
    std::function<bool()> stop;
};

// While one stands, the walks and copies of this thread also end when
// `stop` says so: how an operation's own stop (a window's Stop button)
// reaches a walk deep in a service.
class StopWhen {
public:
    explicit StopWhen(std::function<bool()> stop);
    ~StopWhen();
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;

private:
    std::function<bool()> stop_;
    const std::function<bool()>* outer_;
};

enum class EntryKind { kFile, kFolder, kOther };  // kOther: a link, reparse point, device, FIFO...

// An open file of a tree, closed on destruction.
class ConfinedFile {
public:
    explicit ConfinedFile(int fd) : fd_(fd) {}
    ~ConfinedFile();
    ConfinedFile(const ConfinedFile&) = delete;
    ConfinedFile& operator=(const ConfinedFile&) = delete;
    // A name the system resolves to this very file, whatever becomes of its
    // path, for a library that opens files by name ("/proc/self/fd/N").
    std::string SystemPath() const;
    int descriptor() const { return fd_; }

private:
    int fd_;
};

class ConfinedTree {
public:
    // Opens the folder `root`; null with the reason when it is no folder.
    static std::unique_ptr<ConfinedTree> Open(const std::string& root, std::string* error);
    // A new private folder for one job's files (0700, under /run/tavolin for
    // root, else /tmp), named after `prefix`, removed with all it holds when
    // the tree is destroyed.
    static std::unique_ptr<ConfinedTree> Scratch(const std::string& prefix, std::string* error);
    ~ConfinedTree();
    ConfinedTree(const ConfinedTree&) = delete;
    ConfinedTree& operator=(const ConfinedTree&) = delete;

    const std::string& root() const { return root_; }

    // The files below the root as paths relative to it ("Boot/BCD"), a
    // folder's entries by name, a subfolder's files when the walk reaches it.
    // `take` chooses among the root's own entries (every one when empty); a
    // taken folder is taken whole. A taken entry that is neither a file nor
    // a folder ends the walk with `error` naming it, as do the limits and a
    // stop; entries not taken are not looked into.
    using TopChoice = std::function<bool(const std::string& name, EntryKind kind)>;
    bool ListFiles(const TopChoice& take, std::vector<std::string>* files, std::string* error,
                   const WalkLimits& limits = {}) const;

    // `relative` ("Windows/System32/config/SYSTEM") with each name matched
    // without regard to case, as found; "" when some part is missing (then
    // `error` stays empty) or a part is a link (then `error` names it).
    std::string FindIgnoringCase(const std::string& relative, std::string* error) const;

    // Opens the regular file `relative` for reading.
    std::unique_ptr<ConfinedFile> OpenFile(const std::string& relative, std::string* error) const;

    // Puts a file at `relative`: `write` fills a new file beside it (given
    // the new file's SystemPath), which then replaces the old one, if any;
    // the folders above are made as needed. A link on the way or in the
    // file's place is refused, and a failure leaves the old file as it was.
    bool PlaceFile(const std::string& relative, const std::function<bool(const std::string& path)>& write,
                   std::string* error);

    // Copies the file `from` of `source` to `to` in this tree, as PlaceFile.
    bool CopyFileFrom(const ConfinedTree& source, const std::string& from, const std::string& to, std::string* error);

private:
    ConfinedTree() = default;
    std::string root_;
    int fd_ = -1;
    bool scratch_ = false;  // removed on destruction
};

}  // namespace tav::platform
