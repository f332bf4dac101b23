#pragma once
// The settings as the program uses them: every switch named for what it turns on, the two watched
// folders. How the settings file spells them (keys that mean "off" when 1, numbers edited by hand) is
// known only to settings/MonitorSettings.cpp, where the file is read and written.

#include "settings/Switch.h"

#include <string>

// What the settings dialog shows and hands back.
struct MonitorSwitches {
    Switch watchSubfolders{true};  // notreefiles
    Switch promptsOn{true};        // ifsound
    Switch deleteNew{false};       // ifadel: new entries are removed once logged
    Switch logCreations{true};     // ifnew
    Switch logModifications{true}; // ifmod
    Switch logRenames{true};       // ifrn
    Switch logDeletions{true};     // ifdel
    Switch namePrograms{false};    // nameprograms: each change names the program behind it

    bool operator==(const MonitorSwitches&) const = default;
};

struct MonitorSettings {
    MonitorSwitches switches;
    std::string folder1; // mon1: the first path field's text at the last start or stop
    std::string folder2; // mon2

    // Prompts play only while they are plainly on: a hand-edited number that the dialog shows as on
    // plays none, until the dialog stores its choice.
    bool playsPrompts() const { return switches.promptsOn.isPlainlyOn(); }

    bool operator==(const MonitorSettings&) const = default;
};

// The settings in the file at `path`; the defaults when there is no file. Never writes.
MonitorSettings loadMonitorSettings(const std::string& path);
// Writes every key to the file at `path`, creating it when it is missing; a hand-edited number still
// behind its switch goes back as it was read. Throws EIniFileException ("Unable to write to <path>").
void saveMonitorSettings(const std::string& path, const MonitorSettings& settings);
