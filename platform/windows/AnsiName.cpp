#include "platform/windows/AnsiName.h"

#include <windows.h>

#include <cstdio>

namespace {

// Converts all of text or nothing: false when a character has no exact counterpart in code page cp.
bool convertExactly(UINT cp, const wchar_t* text, int length, std::string& out)
{
    // UTF-8 takes neither a default character nor the best-fit switch; it reports what it cannot
    // encode (a lone surrogate) as a failure instead.
    const bool utf8 = cp == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // A UTF-16 code unit takes at most 3 bytes in UTF-8 and 2 in any double-byte code page.
    out.resize(static_cast<std::size_t>(length) * 3);
    const int n = WideCharToMultiByte(cp, flags, text, length, out.data(), static_cast<int>(out.size()), nullptr,
                                      utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return true;
}

void appendMark(std::string& out, unsigned codePoint)
{
    char mark[16];
    std::snprintf(mark, sizeof mark, "<U+%04X>", codePoint);
    out += mark;
}

} // namespace

std::string ansiFromWide(const wchar_t* text, std::size_t length)
{
    std::string out;
    if (length == 0)
        return out;
    const UINT cp = GetACP();
    if (convertExactly(cp, text, static_cast<int>(length), out))
        return out;
    // Some character has no counterpart: convert one character (one or two code units) at a time.
    std::string piece;
    for (std::size_t i = 0; i < length;) {
        std::size_t units = 1;
        unsigned codePoint = text[i];
        if (IS_HIGH_SURROGATE(text[i]) && i + 1 < length && IS_LOW_SURROGATE(text[i + 1])) {
            units = 2;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<unsigned>(text[i + 1]) - 0xDC00);
        }
        const bool lone = units == 1 && (IS_HIGH_SURROGATE(text[i]) || IS_LOW_SURROGATE(text[i]));
        if (!lone && convertExactly(cp, text + i, static_cast<int>(units), piece))
            out += piece;
        else
            appendMark(out, codePoint);
        i += units;
    }
    return out;
}

bool wideFromAnsi(const std::string& text, std::wstring& out)
{
    out.clear();
    if (text.empty())
        return true;
    const int n =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return true;
}

bool hasUnmappedMark(const std::string& name)
{
    return name.find("<U+") != std::string::npos;
}
