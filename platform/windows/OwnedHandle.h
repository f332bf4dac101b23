#pragma once
// A Win32 handle closed when it goes out of scope, so that no early return leaks one.

#include <windows.h>

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h)
        : m_handle(h)
    {
    }
    ~OwnedHandle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Closes the handle held (if any) and holds `h` instead.
    void reset(HANDLE h = INVALID_HANDLE_VALUE)
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = h;
    }
    // Gives the handle up without closing it.
    HANDLE release()
    {
        const HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE m_handle;
};
