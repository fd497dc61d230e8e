// Boot media: a rescue ISO that starts Tavolin by itself, built from this
// machine's own kernel, busybox, grub and Tavolin's programs, in numbered
// steps that report how far they are.
#pragma once

#include <string>
#include <vector>

#include "media/media_kit.h"

namespace tav::ops {

// The codes the build reports: 0 to 100 percent, or how it failed.
enum MediaCode : int {
    kMediaDone = 100,
    kMediaNoKit = 201,       // something it needs is not installed
    kMediaBadPath = 202,     // the output or work folder cannot be used
    kMediaStepFailed = 203,  // a step failed, or the build was stopped
};

class MediaProgress {
public:
    virtual ~MediaProgress() = default;
    virtual void Code(int code) = 0;
    // What is going on, in words (a failing step says why here; with code
    // 201, the packages to install, separated by blanks).
    virtual void Text(const std::string& text) { (void)text; }
    // Asked between steps: true stops the build (the work folder goes).
    virtual bool StopWanted() { return false; }
};

struct MediaRequest {
    std::string output;      // the ISO; "" for DefaultMediaPath()
    bool overwrite = false;  // an existing ISO (a regular file, not a link) may be replaced
    std::string workFolder;  // "" for a folder beside the output
    std::string programDir;  // where tavolin, tavolin-gui and tavolin-fve lie; "" for this program's folder
    media::KitPlaces places;
};

// $XDG_DATA_HOME/tavolin/media/tavolin-rescue.iso (~/.local/share/...).
std::string DefaultMediaPath();

// One part the media is made from, and where it was found ("" when it is
// missing).
struct MediaPart {
    std::string what;
    std::string path;
};

// What a build would take from this machine, found without building
// anything (make-media --check): the kit's parts, then Tavolin's own
// programs (from request.programDir, else this program's folder).
// `missing` gets the packages that would supply what is missing.
std::vector<MediaPart> MediaParts(const MediaRequest& request, std::vector<std::string>* missing);

// The packages named when the kit is incomplete.
std::string MissingPackagesText(const media::MediaKit& kit);

// Builds the ISO. An ISO already there is replaced only when `overwrite`
// is set, and only once the new one is complete; a link, folder, device or
// FIFO at the output is refused before any step (202).
// Returns the last code reported: 100, 201, 202 or 203.
int MakeRescueMedia(const MediaRequest& request, MediaProgress& progress);

}  // namespace tav::ops
