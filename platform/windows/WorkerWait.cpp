#include "platform/WorkerWait.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace {

HANDLE asHandle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

WorkerWait::WorkerWait()
{
    // Auto-reset: a wait that returns Woken has consumed the wake-up.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Wake-up event creation error: " +
                                 std::system_category().message(static_cast<int>(error)));
    }
    m_wake = reinterpret_cast<std::intptr_t>(event);
}

WorkerWait::~WorkerWait()
{
    CloseHandle(asHandle(m_wake));
}

void WorkerWait::wake()
{
    SetEvent(asHandle(m_wake));
}

WorkerWait::Outcome WorkerWait::wait(WaitHandle sourceHandle)
{
    const HANDLE handles[2] = {asHandle(m_wake), asHandle(sourceHandle.value)};
    const DWORD count = sourceHandle.valid() ? 2 : 1;
    // When both are set the wake-up is reported first; the source's event stays set (the source
    // resets it when it reads), so the next wait returns at once with it.
    switch (WaitForMultipleObjects(count, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
        return Outcome::Woken;
    case WAIT_OBJECT_0 + 1:
        return Outcome::SourceReady;
    default:
        m_failure = std::system_category().message(static_cast<int>(GetLastError()));
        return Outcome::Failed;
    }
}

void nameCurrentThread(const char* name)
{
    // SetThreadDescription arrived with Windows 10 1607; looked up so that older systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel
        ? reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")))
        : nullptr;
    if (!set)
        return;
    std::wstring wide;
    for (const char* p = name; *p; ++p)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    set(GetCurrentThread(), wide.c_str());
}
