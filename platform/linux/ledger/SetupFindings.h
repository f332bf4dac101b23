#pragma once
// What setting up a source found that the log is told once, when set-up ends: the folders that could
// not be watched (each said on stderr as it is met; the log gets one record naming the first, with
// how many there were) and the folders left out because a pseudo file system is mounted there (one
// record naming the topmost of them all, '\0' between two).

#include "platform/ChangeRecord.h"

#include <cstdint>
#include <string>
#include <vector>

class SetupFindings {
public:
    // A folder (relative to the watched one) that could not be watched.
    void refused(const std::string& rel);
    // A folder left out; one beneath a folder left out already is not named again.
    void leftOut(const std::string& rel);
    bool empty() const { return m_refused == 0 && m_leftOut.empty(); }
    // Appends the records (the refusals, then what was left out) and starts afresh.
    void tell(std::uint64_t generation, std::vector<ChangeRecord>& out);

private:
    std::uint32_t m_refused = 0;
    std::string m_firstRefused;
    std::vector<std::string> m_leftOut;
};
