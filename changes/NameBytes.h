#pragma once
// Names as the store keeps them: bytes in the locale's 8-bit encoding (UTF-8 on Linux, the ANSI code
// page on Windows). What filtering and writing out need of them: where a character ends, which
// bytes are no character at all, and the folder separators.

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes the character starting at `at` takes; 0 when the byte there starts none (the
// name is not valid in the encoding at that point).
std::size_t characterLength(std::string_view name, std::size_t at);

// Appends the character `piece` (one that characterLength accepted) as UTF-8.
void appendCharacterUtf8(std::string& out, std::string_view piece);

constexpr bool isSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the last separator of `name` at or before `from` stands; npos when there is none.
constexpr std::size_t lastSeparator(std::string_view name, std::size_t from = std::string_view::npos)
{
    if (name.empty())
        return std::string_view::npos;
    for (std::size_t i = from < name.size() ? from + 1 : name.size(); i-- > 0;)
        if (isSeparator(name[i]))
            return i;
    return std::string_view::npos;
}
