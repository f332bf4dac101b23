#pragma once
// The system's text for a Win32 error code, for the reports on stderr and the settings file's errors.

#include <windows.h>

#include <string>

// FormatMessage's text for `error` in the ANSI code page, without its closing full stop and line
// break; "error N" when the system has none.
std::string win32ErrorText(DWORD error);
