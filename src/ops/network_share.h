// Network shares for images: an SMB share (//host/share) or an NFS export
// (host:/path) mounted under a folder of this program's own, numbered, so
// that the file choosers and the console can read and write images there.
#pragma once

#include <string>

namespace tav::ops {

enum class ShareKind { kSmb, kNfs };

struct ShareAddress {
    ShareKind kind = ShareKind::kSmb;
    std::string host;  // a name, an IPv4 address or a bracketed IPv6 one
    std::string path;  // "share/sub" for SMB, "/export/sub" for NFS
    std::string Text() const;  // as the mount tools take it
};

// "//host/share[/sub...]" or "host:/path". Anything else, and a name or
// path holding a character a mount tool could take for an option or a
// separator (",", blanks, control characters, a leading "-", ".."), is
// refused with the reason.
bool ParseShareAddress(const std::string& text, ShareAddress* address, std::string* why);

struct ShareRequest {
    std::string address;
    std::string user;      // SMB only; "" mounts as a guest
    std::string password;  // SMB only; goes to mount.cifs by its environment
    std::string baseFolder;  // "" for ShareFolderBase()
};

struct ShareOutcome {
    bool ok = false;
    std::string folder;  // where the share is mounted
    std::string error;
};

// <runtime folder>/shares (/run/tavolin/shares for root).
std::string ShareFolderBase();

// Mounts the share (no set-user-id programs, no devices, nothing run from
// it) under a new numbered folder of the base. The password is never in a
// child's arguments, a file or the log. On failure nothing is left behind.
ShareOutcome MountShare(const ShareRequest& request);

// Unmounts a folder MountShare made (one directly under the base) and
// removes it. False with the reason.
bool UnmountShare(const std::string& folder, std::string* error, const std::string& baseFolder = "");

}  // namespace tav::ops
