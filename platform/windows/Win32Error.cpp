/*
 * Has FormatMessageA allocate the system's text for an error code, copies it into a string, then
 * frees the buffer with LocalFree.
 */
#include "platform/windows/Win32Error.h"

std::string win32ErrorText(DWORD error)
{
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    // For example, "Access is denied.\r\n" ends as "Access is denied".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}
