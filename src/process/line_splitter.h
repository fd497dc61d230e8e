// Cuts a child's output into lines at delimiter bytes ("\n" and "\r" to
// begin with). An empty line yields nothing, so "\r\n" ends one line; the
// bytes after the last delimiter are not a line until one follows.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>

namespace tav {

class LineSplitter {
public:
    LineSplitter() {
        delimiters_.set('\n');
        delimiters_.set('\r');
    }
    void AddDelimiter(char c) { delimiters_.set(static_cast<unsigned char>(c)); }
    void RemoveDelimiter(char c) { delimiters_.reset(static_cast<unsigned char>(c)); }
    void Clear() { line_.clear(); }
    // Calls emit(line) for each line the bytes complete.
    template <typename Emit>
    void Feed(const char* data, std::size_t length, Emit emit) {
        for (std::size_t i = 0; i < length; ++i) {
            if (!delimiters_.test(static_cast<unsigned char>(data[i]))) {
                line_.push_back(data[i]);
            } else if (!line_.empty()) {
                emit(line_);
                line_.clear();
            }
        }
    }

private:
    std::bitset<256> delimiters_;
    std::string line_;
};

}  // namespace tav
