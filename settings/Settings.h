#pragma once
// The settings file's record and the plain functions that carry it to and from the INI file. The
// program itself works with settings/MonitorSettings.h; this is the file's own view, one number or
// string per key, as the file holds it.

#include "settings/IniFile.h"

#include <cstdint>
#include <string>

// The nine entries of section "saveconfig", each field named after its key. Every integer key but
// ifadel means "off" when it is 1; settings/MonitorSettings.cpp is the one place that reads them so.
struct TMonitorOptions {
    std::int32_t notreefiles = 0;
    std::int32_t ifsound = 0;
    std::int32_t ifnew = 0;
    std::int32_t ifmod = 0;
    std::int32_t ifrn = 0;
    std::int32_t ifdel = 0;
    std::int32_t ifadel = 0;
    std::string mon1 = {};
    std::string mon2 = {};
    // 1: each change names the program behind it. Written only when on or already in the file, so
    // that a file of someone who never asked for it keeps its nine entries byte for byte.
    std::int32_t nameprograms = 0;

    bool operator==(const TMonitorOptions&) const = default;
};

// Assigns every field from the file's image (a key the file lacks gives its default); with no
// image, nothing.
void LoadSettings(const TIniFile* ini, TMonitorOptions& options);
// Puts the nine entries into the image and the image into the file at once; with no image,
// nothing. Throws EIniFileException when the file cannot be written.
void SaveSettings(TIniFile* ini, const TMonitorOptions& options);
// Loads from the file at `path`; when no file is there (a folder of that name is none), `options`
// stays as it was and nothing is created.
void LoadFromFile(const std::string& path, TMonitorOptions& options);
// Saves to the file at `path`, creating it when it is missing; throws EIniFileException.
void SaveToFile(const std::string& path, const TMonitorOptions& options);

// The settings file of this moment: the current directory followed by "/kelpocfg.ini".
std::string settingsFilePath();
