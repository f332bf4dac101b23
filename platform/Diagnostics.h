#pragma once
// The program's one voice outside its windows: a line on stderr for each cause that would
// otherwise go unseen (a folder that cannot be watched, an unreadable settings file, no sound
// output, the self-check's verdict). The windows stay as silent as ever.

#include <string>
#include <string_view>

// Writes "quiverel: <message>" and a line break to stderr in one write, so that lines from several
// threads never interleave. Control bytes in the message show as \xNN, so a file name cannot break
// the line or forge another; everything else, the backslash of a Windows path among it, stays as it
// is. Never fails loudly: a closed stderr drops the line.
void diagnose(std::string_view message);

// The system's text for an errno value ("Permission denied"); safe on any thread.
std::string errorText(int error);
