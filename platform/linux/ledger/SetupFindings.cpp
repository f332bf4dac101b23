/*
 * Gathers what set-up found until tell() turns it into at most two records and resets the object.
 */
#include "platform/linux/ledger/SetupFindings.h"

#include <utility>

void SetupFindings::refused(const std::string& rel)
{
    // Only the first refused folder keeps its path; later ones are only counted.
    if (m_refused++ == 0)
        m_firstRefused = rel;
}

void SetupFindings::leftOut(const std::string& rel)
{
    for (const std::string& above : m_leftOut) {
        // A path is skipped when it equals a listed one or lies beneath it at a '/' boundary:
        // "a/b" is beneath "a", but "ab" is not.
        if (rel == above || (rel.size() > above.size() && rel.starts_with(above) && rel[above.size()] == '/'))
            return;
    }
    m_leftOut.push_back(rel);
}

void SetupFindings::tell(std::uint64_t generation, std::vector<ChangeRecord>& out)
{
    // A count names how many folders the record stands for when there is more than one.
    auto several = [](std::size_t n) { return n > 1 ? static_cast<std::uint32_t>(n) : 0u; };
    if (m_refused > 0)
        out.push_back(ChangeRecord{caOverflow, generation, std::move(m_firstRefused), several(m_refused), {}});
    if (!m_leftOut.empty()) {
        std::string names;
        for (std::size_t i = 0; i < m_leftOut.size(); ++i) {
            if (i > 0)
                names += '\0';
            names += m_leftOut[i];
        }
        out.push_back(ChangeRecord{caLeftOut, generation, std::move(names), several(m_leftOut.size()), {}});
    }
    *this = SetupFindings();
}
