#include "settings/MonitorSettings.h"

#include "settings/Settings.h"

namespace {

// How the file spells one switch: its key's field, and whether 1 there means on (ifadel) or off
// (every other key). Only exactly 1 counts: any other number reads as the other state. Another switch
// is its field in MonitorSwitches and in TMonitorOptions, its key in LoadSettings and SaveSettings
// (settings/Settings.cpp), and a row here.
struct SwitchKey {
    std::int32_t TMonitorOptions::*number;
    Switch MonitorSwitches::*option;
    bool oneMeansOn;
};

constexpr SwitchKey SwitchKeys[] = {
    {&TMonitorOptions::notreefiles, &MonitorSwitches::watchSubfolders, false},
    {&TMonitorOptions::ifsound, &MonitorSwitches::promptsOn, false},
    {&TMonitorOptions::ifnew, &MonitorSwitches::logCreations, false},
    {&TMonitorOptions::ifmod, &MonitorSwitches::logModifications, false},
    {&TMonitorOptions::ifrn, &MonitorSwitches::logRenames, false},
    {&TMonitorOptions::ifdel, &MonitorSwitches::logDeletions, false},
    {&TMonitorOptions::ifadel, &MonitorSwitches::deleteNew, true},
    {&TMonitorOptions::nameprograms, &MonitorSwitches::namePrograms, true},
};

Switch fromNumber(const SwitchKey& key, std::int32_t number)
{
    const bool on = (number == 1) == key.oneMeansOn;
    if (number == 0 || number == 1)
        return Switch(on);
    return Switch::keepingNumber(on, number);
}

std::int32_t toNumber(const SwitchKey& key, const Switch& s)
{
    if (s.keepsNumber())
        return s.keptNumber();
    return s.isOn() == key.oneMeansOn ? 1 : 0;
}

} // namespace

MonitorSettings loadMonitorSettings(const std::string& path)
{
    TMonitorOptions record;
    LoadFromFile(path, record);
    MonitorSettings settings;
    for (const SwitchKey& key : SwitchKeys)
        settings.switches.*key.option = fromNumber(key, record.*key.number);
    settings.folder1 = std::move(record.mon1);
    settings.folder2 = std::move(record.mon2);
    return settings;
}

void saveMonitorSettings(const std::string& path, const MonitorSettings& settings)
{
    TMonitorOptions record;
    for (const SwitchKey& key : SwitchKeys)
        record.*key.number = toNumber(key, settings.switches.*key.option);
    record.mon1 = settings.folder1;
    record.mon2 = settings.folder2;
    SaveToFile(path, record);
}
