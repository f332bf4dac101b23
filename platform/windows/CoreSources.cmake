# The Windows sources that the widget-free libraries need: quiverel_platform_windows is built from
# them, and the Linux build's mingw probe of the change source (tests/platform) compiles them as well.
# Relative to this folder.
set(QUIVEREL_WINDOWS_CORE_SOURCES
  AnsiName.cpp AnsiName.h
  CurrentDirectory.cpp
  DirectoryChangeSource.cpp DirectoryChangeSource.h
  FolderPath.cpp
  OwnedHandle.h
  SafeRemove.cpp
  WholeFile.cpp
  Win32Error.cpp Win32Error.h
  WorkerWait.cpp)
