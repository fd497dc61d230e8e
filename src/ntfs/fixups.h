// Update-sequence fix-ups of file records (and index blocks).
#pragma once

#include <cstdint>

namespace tav {

enum class FixupResult {
    kOk,
    kBadHeader,  // the update-sequence array does not fit the record; nothing changed
    kMismatch,   // a block tail did not carry the update-sequence number (a torn write)
};

// Restores each 512-byte block's last two bytes from the update-sequence
// array. The tails are compared with the sequence number first; they are
// restored either way, and a mismatch is reported.
FixupResult ApplyFixups(std::uint8_t* record, std::uint32_t recordSize);

// Saves each block's last two bytes into the array and stamps the tails with
// the sequence number, ready to be written. False when the array does not fit.
bool PrepareFixups(std::uint8_t* record, std::uint32_t recordSize);

}  // namespace tav
