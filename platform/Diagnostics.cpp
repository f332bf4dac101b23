/*
 * Writes prefixed diagnostic lines to stderr with control bytes escaped, and maps errno values to
 * their text.
 */
#include "platform/Diagnostics.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

void diagnose(std::string_view message)
{
    std::string line;
    line.reserve(message.size() + 11);
    line += "quiverel: ";
    // Messages carry file names, which may hold line breaks: each stays one line.
    static const char hex[] = "0123456789abcdef";
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += '\\';
            line += 'x';
            // The high nibble comes first, then the low one: a line feed (0x0a) becomes \x0a.
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            line += c;
        }
    }
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        // A short write moves on past what was written. EINTR retries, and any other error drops
        // the rest of the line.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= std::size_t(n);
    }
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}
