#include "settings/Settings.h"

#include "platform/CurrentDirectory.h"

#include <string_view>

namespace {
constexpr std::string_view Section = "saveconfig";
}

// Every field is assigned, so a key missing from the file resets its field to the default rather than
// leaving the earlier value. Integers first, then the two strings, in the record's order.
void LoadSettings(const TIniFile* ini, TMonitorOptions& o)
{
    if (!ini)
        return;
    o.notreefiles = ini->readInteger(Section, "notreefiles", 0);
    o.ifsound = ini->readInteger(Section, "ifsound", 0);
    o.ifnew = ini->readInteger(Section, "ifnew", 0);
    o.ifmod = ini->readInteger(Section, "ifmod", 0);
    o.ifrn = ini->readInteger(Section, "ifrn", 0);
    o.ifdel = ini->readInteger(Section, "ifdel", 0);
    o.ifadel = ini->readInteger(Section, "ifadel", 0);
    o.nameprograms = ini->readInteger(Section, "nameprograms", 0);
    o.mon1 = ini->readString(Section, "mon1", "");
    o.mon2 = ini->readString(Section, "mon2", "");
}

// All nine entries go into the image and then into the file at once, so a failed save leaves the
// file as it was instead of holding some of the new values.
void SaveSettings(TIniFile* ini, const TMonitorOptions& o)
{
    if (!ini)
        return;
    ini->writeInteger(Section, "notreefiles", o.notreefiles);
    ini->writeInteger(Section, "ifsound", o.ifsound);
    ini->writeInteger(Section, "ifnew", o.ifnew);
    ini->writeInteger(Section, "ifmod", o.ifmod);
    ini->writeInteger(Section, "ifrn", o.ifrn);
    ini->writeInteger(Section, "ifdel", o.ifdel);
    ini->writeInteger(Section, "ifadel", o.ifadel);
    if (o.nameprograms != 0 || ini->hasEntry(Section, "nameprograms"))
        ini->writeInteger(Section, "nameprograms", o.nameprograms);
    ini->writeString(Section, "mon1", o.mon1);
    ini->writeString(Section, "mon2", o.mon2);
    ini->updateFile();
}

void LoadFromFile(const std::string& path, TMonitorOptions& options)
{
    const TIniFile ini(path);
    // No file: nothing at all. A file that cannot be read is something, and reads as the defaults.
    if (ini.found())
        LoadSettings(&ini, options);
}

void SaveToFile(const std::string& path, const TMonitorOptions& options)
{
    TIniFile ini(path);
    SaveSettings(&ini, options);
}

std::string settingsFilePath()
{
    // Asked afresh every time: the current directory may have moved since the last save. Should it
    // have been removed, "." still names it, and a save there fails with a plain message.
    return inCurrentDirectory("kelpocfg.ini");
}
