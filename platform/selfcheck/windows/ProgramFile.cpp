#include "platform/selfcheck/ProgramFile.h"

#include <windows.h>

#include <vector>

QString runningProgramFile()
{
    // The module's own path, asked in UTF-16 so that no character of it is lost to the code page.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (n == 0)
            return {};
        if (n < name.size())
            return QString::fromWCharArray(name.data(), int(n));
        if (name.size() >= 32768)
            return {};
        name.resize(name.size() * 2);
    }
}
