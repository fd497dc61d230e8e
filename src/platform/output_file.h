// The files the program makes for the person (images, their checksum
// files, rescue media, and whatever comes later) reach their places through
// this one door. A place is a new name, or a regular file the program may
// replace when the person said so; a symbolic link is never replaced nor
// followed, and a directory, device, FIFO or socket never written.
//
// The folder is opened once and held: the file is written beside its place
// under a name of its own ("NAME.partial-XXXXXX") in that same folder, and
// renamed into the place within it once complete, so a folder swapped for a
// link meanwhile cannot send the write elsewhere. The place is checked again
// just before the rename. While it is written the partial file is locked; a
// partial file of the same place whose lock is free was left by a run that
// was killed, and is removed when the next run opens that place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_io.h"

namespace tav::platform {

enum class OutputFault {
    kNone,
    kExists,        // a file is there and replacing it was not asked for
    kNotAFile,      // a directory, device, FIFO or socket
    kLink,          // a symbolic link
    kLocked,        // the file or its folder is immutable or append-only
    kNoFolder,      // the folder cannot be opened as a folder
    kCannotCreate,  // no file can be made beside the place
    kCannotPlace,   // the rename into the place failed
};

class OutputFolder;

class OutputFile {
public:
    // Checks `path` as a place and makes the partial file beside it, open
    // for reading and writing. nullptr with `fault` set when refused.
    static std::unique_ptr<OutputFile> Open(const std::string& path, bool overwrite, OutputFault* fault);
    // A place in the same held folder as `sibling`: `sibling`'s name
    // followed by `suffix` (an image's checksum file).
    static std::unique_ptr<OutputFile> Beside(const OutputFile& sibling, const std::string& suffix, bool overwrite,
                                              OutputFault* fault);
    ~OutputFile();  // removes the partial file unless it was placed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Handle handle() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string PartialPath() const;
    // Free bytes on the file system the file is written to.
    bool FreeBytes(std::uint64_t* bytes) const;
    // The place checked again as Open checked it; kNone when it may be taken.
    OutputFault Recheck() const;
    // Flushes the file, checks the place again and renames the file into it
    // (the folder flushed after). On failure the place is as it was.
    OutputFault Place();

    // Places an image and its checksum file (`Beside` the image) together.
    // At no moment does a checksum file stand beside an image it does not
    // match: the old checksum file is set aside first, then the image
    // replaced, then the new checksum file put in. Either the old pair is
    // restored (a refusal or failure) or the new pair stands; only a crash
    // between the two renames leaves the new image without its checksum
    // file, as images from before checksums are.
    static OutputFault PlacePair(OutputFile& image, OutputFile& checksum);

private:
    OutputFile(std::shared_ptr<OutputFolder> folder, std::string path, std::string name, bool overwrite);
    OutputFault Make();
    bool Flush();

    std::shared_ptr<OutputFolder> folder_;
    std::string path_;     // the place as given
    std::string name_;     // its last component, in the folder
    std::string partial_;  // the partial file's name, in the folder
    bool overwrite_;
    int fd_ = -1;
    bool placed_ = false;
};

}  // namespace tav::platform
