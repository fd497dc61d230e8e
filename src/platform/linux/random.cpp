/*
 * Fills the buffer from getrandom, retrying on EINTR and looping over short reads; any other
 * failure returns false.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tav::platform {

bool RandomBytes(void* out, std::size_t length) {
    auto* to = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ssize_t n = ::getrandom(to, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tav::platform
