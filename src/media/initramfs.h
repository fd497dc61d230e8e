// The live system's root as a compressed cpio archive (newc, gzip), the
// form the kernel unpacks at start.
#pragma once

#include <string>

namespace tav::media {

// Archives the tree under `root` (files, folders and symbolic links, with
// their modes; owned by root) into `output`. False with the reason.
bool WriteInitramfs(const std::string& root, const std::string& output, std::string* error);

}  // namespace tav::media
