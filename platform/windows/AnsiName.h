#pragma once
// Names between the system's UTF-16 and the program's 8-bit strings in the ANSI code page.

#include <cstddef>
#include <string>

// `length` UTF-16 code units as an 8-bit string in the ANSI code page. Nothing is replaced by the
// code page's default character and nothing is mapped to a look-alike ("best fit" would turn a
// full-width "ａ" into "a", which names another file): a character the code page cannot hold, and a
// lone surrogate, is written as "<U+XXXX>" (four to six hexadecimal digits, upper case). '<' and '>'
// cannot occur in a Windows file name, so a name holding such a mark is visibly not the entry's own
// spelling, and no file can be opened or removed through it (the system refuses it as an invalid
// name).
std::string ansiFromWide(const wchar_t* text, std::size_t length);

// The reverse, for paths the user gave: false (and out empty) when `text` holds a byte sequence that
// is no character of the code page.
bool wideFromAnsi(const std::string& text, std::wstring& out);

// Whether `name` holds a mark that ansiFromWide wrote for a character the code page lacks.
bool hasUnmappedMark(const std::string& name);
