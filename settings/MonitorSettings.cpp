#include "settings/MonitorSettings.h"

#include "settings/Settings.h"

namespace {

// How the file spells one switch: its key's field, and whether 1 there means on (ifadel) or off
// (every other key). Only exactly 1 counts: any other number reads as the other state. Another switch
// is its field in MonitorSwitches and in TMonitorOptions, its key in LoadSettings and SaveSettings
// (settings/Settings.cpp), and a row here.
// The switch is reached through a function rather than a pointer to member: mingw's GCC at -O3
// takes the unrolled writes through such pointers for writes past the object (-Wstringop-overflow).
struct SwitchKey {
    std::int32_t TMonitorOptions::*number;
    Switch& (*option)(MonitorSwitches&);
    bool oneMeansOn;
};

template <Switch MonitorSwitches::*member> Switch& field(MonitorSwitches& s)
{
    return s.*member;
}

constexpr SwitchKey SwitchKeys[] = {
    {&TMonitorOptions::notreefiles, field<&MonitorSwitches::watchSubfolders>, false},
    {&TMonitorOptions::ifsound, field<&MonitorSwitches::promptsOn>, false},
    {&TMonitorOptions::ifnew, field<&MonitorSwitches::logCreations>, false},
    {&TMonitorOptions::ifmod, field<&MonitorSwitches::logModifications>, false},
    {&TMonitorOptions::ifrn, field<&MonitorSwitches::logRenames>, false},
    {&TMonitorOptions::ifdel, field<&MonitorSwitches::logDeletions>, false},
    {&TMonitorOptions::ifadel, field<&MonitorSwitches::deleteNew>, true},
    {&TMonitorOptions::nameprograms, field<&MonitorSwitches::namePrograms>, true},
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
        key.option(settings.switches) = fromNumber(key, record.*key.number);
    settings.folder1 = std::move(record.mon1);
    settings.folder2 = std::move(record.mon2);
    return settings;
}

void saveMonitorSettings(const std::string& path, const MonitorSettings& settings)
{
    TMonitorOptions record;
    MonitorSwitches switches = settings.switches;
    for (const SwitchKey& key : SwitchKeys)
        record.*key.number = toNumber(key, key.option(switches));
    record.mon1 = settings.folder1;
    record.mon2 = settings.folder2;
    SaveToFile(path, record);
}
