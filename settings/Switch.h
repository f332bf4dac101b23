#pragma once
// One yes/no setting, named for what it turns on.

#include <cstdint>

class Switch {
public:
    constexpr Switch(bool on = false)
        : m_on(on)
    {
    }

    // A number the settings file held that the program never writes itself (2, -1: edited by hand)
    // reads as on or off and is kept, so that a save writes it back as it was read. Only the settings
    // file's code (settings/MonitorSettings.cpp) makes one.
    static constexpr Switch keepingNumber(bool on, std::int32_t number)
    {
        Switch s(on);
        s.m_kept = true;
        s.m_number = number;
        return s;
    }

    constexpr bool isOn() const { return m_on; }
    // On, and not merely read as on from a hand-edited number.
    constexpr bool isPlainlyOn() const { return m_on && !m_kept; }
    // Whether a hand-edited number stands behind this switch, and which.
    constexpr bool keepsNumber() const { return m_kept; }
    constexpr std::int32_t keptNumber() const { return m_number; }

    constexpr bool operator==(const Switch&) const = default;

private:
    bool m_on;
    bool m_kept = false;
    std::int32_t m_number = 0;
};
