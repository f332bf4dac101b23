#include "settings/Settings.h"

#include "platform/CurrentDirectory.h"
#include "settings/IniFile.h"

#include <string_view>

#include <sys/stat.h>

TMonitorOptions MonitorOptions;
TIniOptions IniOptions;

namespace {
constexpr std::string_view Section = "saveconfig";
}

// Every field is assigned, so a key missing from the file resets its field to the default rather than
// leaving the earlier value. Integers first, then the two strings, in the record's order.
void TIniOptions::LoadSettings(TIniFile* ini)
{
    if (!ini)
        return;
    TMonitorOptions& o = MonitorOptions;
    o.notreefiles = ini->readInteger(Section, "notreefiles", 0);
    o.ifsound = ini->readInteger(Section, "ifsound", 0);
    o.ifnew = ini->readInteger(Section, "ifnew", 0);
    o.ifmod = ini->readInteger(Section, "ifmod", 0);
    o.ifrn = ini->readInteger(Section, "ifrn", 0);
    o.ifdel = ini->readInteger(Section, "ifdel", 0);
    o.ifadel = ini->readInteger(Section, "ifadel", 0);
    o.mon1 = ini->readString(Section, "mon1", "");
    o.mon2 = ini->readString(Section, "mon2", "");
}

// All nine entries go into the image and then into the file at once, so a failed save leaves the
// file as it was instead of holding some of the new values.
void TIniOptions::SaveSettings(TIniFile* ini)
{
    if (!ini)
        return;
    const TMonitorOptions& o = MonitorOptions;
    ini->writeInteger(Section, "notreefiles", o.notreefiles);
    ini->writeInteger(Section, "ifsound", o.ifsound);
    ini->writeInteger(Section, "ifnew", o.ifnew);
    ini->writeInteger(Section, "ifmod", o.ifmod);
    ini->writeInteger(Section, "ifrn", o.ifrn);
    ini->writeInteger(Section, "ifdel", o.ifdel);
    ini->writeInteger(Section, "ifadel", o.ifadel);
    ini->writeString(Section, "mon1", o.mon1);
    ini->writeString(Section, "mon2", o.mon2);
    ini->updateFile();
}

void TIniOptions::LoadFromFile(const std::string& path)
{
    // No file (a folder of that name is not one): nothing at all, and no file is created.
    struct stat st { };
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    TIniFile ini(path);
    LoadSettings(&ini);
}

void TIniOptions::SaveToFile(const std::string& path)
{
    TIniFile ini(path);
    SaveSettings(&ini);
}

std::string settingsFilePath()
{
    // Asked afresh every time: the current directory may have moved since the last save. Should it
    // have been removed, "." still names it, and a save there fails with a plain message.
    return inCurrentDirectory("kelpocfg.ini");
}
