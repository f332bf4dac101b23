#pragma once
// The process-wide settings record and the operations that carry it to and from the INI file.

#include <cstdint>
#include <stdexcept>
#include <string>

class TIniFile;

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

    bool operator==(const TMonitorOptions&) const = default;
};

// The one settings record of the process; main thread only.
extern TMonitorOptions MonitorOptions;

// A save that could not be written; what() is "Unable to write to <full path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniOptions {
public:
    void LoadSettings(TIniFile* ini);
    void SaveSettings(TIniFile* ini);
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path); // throws EIniFileException
};

// The process-wide object used by every save.
extern TIniOptions IniOptions;

// The settings file of this moment: the current directory followed by "/kelpocfg.ini".
std::string settingsFilePath();
