/*
 * Turns a share address into its kind, host and path, refuses any host, path or user name holding
 * characters a mount tool could read as an option or separator, then mounts the share with
 * mount.cifs or mount.nfs. The mount goes on a fresh numbered folder under the base, with nosuid,
 * nodev and noexec. A failed mount removes that folder and returns the reason. UnmountShare
 * accepts only a folder whose resolved parent is the resolved base and whose name is all digits,
 * then unmounts it and removes it.
 */
#include "ops/network_share.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "log/logger.h"
#include "platform/disks.h"
#include "platform/paths.h"
#include "process/run_hidden.h"

namespace tav::ops {

namespace fs = std::filesystem;

namespace {

// The leading "-" test covers both forms. A bracketed host must be at least four characters, so
// "[::]" passes and "[]" does not, and inside the brackets only hex digits, ":" and "." are
// allowed. An unbracketed host is letters, digits, ".", "-" and "_", so "nas-01.lan" passes and
// "nas 01" fails. 253 is the longest DNS name.
bool HostIsPlain(const std::string& host) {
    if (host.empty() || host.size() > 253 || host[0] == '-') return false;
    if (host.front() == '[') {  // [IPv6]
        if (host.back() != ']' || host.size() < 4) return false;
        for (size_t i = 1; i + 1 < host.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        return true;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// Names within a path: printable, no blanks, commas or quotes, no "." or
// ".." part, none beginning with "-".
bool PathIsPlain(const std::string& path) {
    // Skips one leading slash. Then "" and "/" are refused, since nothing follows.
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    if (start >= path.size()) return false;
    // Walks the path one part at a time. For "share/sub" the parts are "share" and "sub", then
    // start becomes size+1 and the loop ends. An empty part is allowed only at the very end, so
    // "a//b" is refused.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() ? end != path.size() : (part == "." || part == ".." || part[0] == '-')) return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f || c == ',' || c == '"' || c == '\'' || c == '\\')
                return false;
        start = end + 1;
    }
    return true;
}

// A user name goes into mount.cifs's option list: nothing that could end
// the option or start another.
bool UserIsPlain(const std::string& user) {
    // A space is allowed here; only control characters, DEL, "," and "=" are refused.
    if (user.empty() || user.size() > 256 || user[0] == '-') return false;
    for (char c : user)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ',' || c == '=') return false;
    return true;
}

}  // namespace

// An NFS path keeps its leading "/", so this gives "host:/export", as the tool expects.
std::string ShareAddress::Text() const { return kind == ShareKind::kSmb ? "//" + host + "/" + path : host + ":" + path; }

bool ParseShareAddress(const std::string& text, ShareAddress* address, std::string* why) {
    ShareAddress a;
    // A prefix test: the host runs from index 2 up to the next slash. "//srv/" leaves an empty
    // path once the trailing slashes go, and PathIsPlain refuses that.
    if (text.rfind("//", 0) == 0) {
        const size_t slash = text.find('/', 2);
        if (slash == std::string::npos) {
            *why = "an SMB address names a share: //HOST/SHARE";
            return false;
        }
        a.kind = ShareKind::kSmb;
        a.host = text.substr(2, slash - 2);
        a.path = text.substr(slash + 1);
        while (!a.path.empty() && a.path.back() == '/') a.path.pop_back();
    } else {
        // Uses the last ":/", so a bracketed IPv6 host keeps its colons. For "nas:/export/" the
        // host is "nas" and the path is "/export". A colon at index 0 means there is no host.
        const size_t colon = text.rfind(":/");
        if (colon == std::string::npos || colon == 0) {
            *why = "not a share address: //HOST/SHARE (SMB) or HOST:/PATH (NFS)";
            return false;
        }
        a.kind = ShareKind::kNfs;
        a.host = text.substr(0, colon);
        a.path = text.substr(colon + 1);
        while (a.path.size() > 1 && a.path.back() == '/') a.path.pop_back();
    }
    if (!HostIsPlain(a.host)) {
        *why = "the host name '" + a.host + "' cannot be used";
        return false;
    }
    // An NFS export of "/" alone is let through, since PathIsPlain refuses a path with nothing
    // after its slash.
    if (!(a.kind == ShareKind::kNfs && a.path == "/") && !PathIsPlain(a.path)) {
        *why = "the share's path '" + a.path + "' cannot be used";
        return false;
    }
    *address = a;
    return true;
}

std::string ShareFolderBase() {
    const std::string runtime = platform::RuntimeDirectory();
    return (runtime.empty() ? std::string("/run/tavolin") : runtime) + "/shares";
}

ShareOutcome MountShare(const ShareRequest& request) {
    ShareOutcome out;
    ShareAddress address;
    if (!ParseShareAddress(request.address, &address, &out.error)) return out;
    if (address.kind == ShareKind::kNfs && (!request.user.empty() || !request.password.empty())) {
        out.error = "an NFS share takes no user or password";
        return out;
    }
    if (!request.user.empty() && !UserIsPlain(request.user)) {
        out.error = "the user name cannot be used";
        return out;
    }
    // A new folder of our own: numbered, made here, never one that was there.
    const std::string base = request.baseFolder.empty() ? ShareFolderBase() : request.baseFolder;
    std::error_code ec;
    fs::create_directories(base, ec);
    // Only the owner may enter the base. Errors here are not reported; the loop below reports a
    // base it cannot use.
    fs::permissions(base, fs::perms::owner_all, ec);
    // create_directory returns false for a folder that already exists, so an existing folder is
    // never taken. At most 999 names are tried.
    for (int n = 1; n < 1000 && out.folder.empty(); ++n) {
        const std::string candidate = base + "/" + std::to_string(n);
        if (fs::create_directory(candidate, ec)) out.folder = candidate;
    }
    if (out.folder.empty()) {
        out.error = "cannot make a folder under " + base + (ec ? ": " + ec.message() : std::string());
        return out;
    }
    HiddenRun run;
    if (address.kind == ShareKind::kSmb) {
        std::string options = "nosuid,nodev,noexec";
        std::vector<std::string> environment;
        if (request.user.empty()) {
            options += ",guest";
        } else {
            // UserIsPlain has already kept "," and "=" out, so the name cannot add an option.
            options += ",username=" + request.user;
            // mount.cifs reads the password from PASSWD, and asks on the
            // terminal when there is none: an empty one is said plainly.
            environment.push_back("PASSWD=" + request.password);
        }
        run = RunHidden("mount.cifs", {address.Text(), out.folder, "-o", options}, environment);
    } else {
        // One try: left to itself, mount.nfs tries a server that does not
        // answer again and again for two minutes before it says so.
        run = RunHidden("mount.nfs", {address.Text(), out.folder, "-o", "nosuid,nodev,noexec,nolock,retry=0"});
    }
    // A tool that could not be started is reported as not installed. A tool's own output is cut to
    // 500 characters.
    if (!run.started || run.exitCode != 0) {
        fs::remove(out.folder, ec);
        std::string why = run.started ? run.output.substr(0, 500) : std::string("the mount tool is not installed");
        // The tools say only "No such device" when the kernel cannot mount
        // the kind at all.
        const bool smb = address.kind == ShareKind::kSmb;
        // When the kernel lacks the file system, that reason replaces the tool's message. For NFS,
        // either "nfs4" or "nfs" is enough.
        if (run.started && !(smb ? platform::KernelHasFileSystem("cifs")
                                 : platform::KernelHasFileSystem("nfs4") || platform::KernelHasFileSystem("nfs")))
            why = std::string("this system's kernel has no ") + (smb ? "SMB (cifs)" : "NFS") + " client";
        out.error = "cannot mount " + address.Text() + ": " + why;
        while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) out.error.pop_back();
        // The caller gets no folder on failure, since the folder was removed above.
        out.folder.clear();
        Log().Less("share: %s", out.error.c_str());
        return out;
    }
    Log().Less("share: %s mounted on %s", address.Text().c_str(), out.folder.c_str());
    out.ok = true;
    return out;
}

bool UnmountShare(const std::string& folder, std::string* error, const std::string& baseFolder) {
    const std::string base = baseFolder.empty() ? ShareFolderBase() : baseFolder;
    std::error_code ec;
    // Both paths are resolved through links and "..", so "base/../x", or a link pointing
    // elsewhere, fails the parent test. "base/3" passes; "base/3/x" and "base/abc" do not.
    const fs::path resolvedBase = fs::weakly_canonical(base, ec);
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec || resolved.parent_path() != resolvedBase || resolved.filename().empty() ||
        resolved.filename().string().find_first_not_of("0123456789") != std::string::npos) {
        *error = folder + " is not a share folder of this program (those lie in " + base + ")";
        return false;
    }
    const HiddenRun run = RunHidden("umount", {resolved.string()});
    if (!run.started || run.exitCode != 0) {
        *error = "cannot unmount " + resolved.string() + ": " + run.output.substr(0, 500);
        return false;
    }
    // The folder is removed only after a successful unmount; an error here is ignored.
    fs::remove(resolved, ec);
    Log().Less("share: %s unmounted", resolved.string().c_str());
    return true;
}

}  // namespace tav::ops
