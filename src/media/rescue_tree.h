// The live system's root folder, put together from the machine's own
// files: programs and what they load, kernel modules, fonts, the init.
#pragma once

#include <string>
#include <vector>

namespace tav::media {

// Copies `hostPath` (its content, through any links) to the same path
// under `root`, or to `inTree` there when given; keeps the mode.
bool CopyIntoTree(const std::string& root, const std::string& hostPath, std::string* error,
                  const std::string& inTree = "");

// Copies a folder's tree (links kept as links) to the same path under `root`.
bool CopyFolderIntoTree(const std::string& root, const std::string& hostFolder, std::string* error);

// Copies the named kernel modules and every module they need from
// `modulesDir` (as modules.dep says) and writes /etc/tavolin/modules: their
// paths in the order to load them. Names missing from this kernel (built
// in, or not built) are skipped.
bool AddKernelModules(const std::string& root, const std::string& modulesDir, const std::vector<std::string>& names,
                      std::string* error);

// The busybox program as /bin/busybox with a link for every applet.
bool AddBusybox(const std::string& root, const std::string& busybox, std::string* error);

// The script busybox's udhcpc runs with the lease it got: sets the
// address, the default route and the name servers.
bool WriteDhcpScript(const std::string& root, std::string* error);

// /init: mounts /proc, /sys, /dev, loads the modules, then runs what the
// kernel line asks ("tavolin.run=list": prints the volumes and powers off),
// else the window on the framebuffer, else a shell on the console. Every
// wired or virtio network card asks for an address by DHCP meanwhile.
bool WriteInit(const std::string& root, const std::string& programDir, std::string* error);

}  // namespace tav::media
