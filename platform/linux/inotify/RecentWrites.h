#pragma once
// The entries made or written last (by a key of their folder and name), to tell a touch, a change
// of status that set the last-write time, from the write or creation just before it: the file
// system keeps times to the clock's tick, so a mode change right after a write looks like a touch,
// and the write's own report stands for it already. A ring of the latest few, not a log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class RecentWrites {
public:
    void note(std::uint64_t key)
    {
        if (m_keys.size() < Size) {
            m_keys.push_back(key);
            return;
        }
        m_keys[m_next] = key;
        m_next = (m_next + 1) % Size;
    }
    bool has(std::uint64_t key) const { return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end(); }

private:
    static constexpr std::size_t Size = 1024;
    std::vector<std::uint64_t> m_keys;
    std::size_t m_next = 0;
};
