#include "changes/Wildcard.h"

#include "changes/NameBytes.h"

#include <bit>

namespace {

// How long the character at `at` is: a byte that starts none counts as one character.
std::size_t characterAt(std::string_view name, std::size_t at)
{
    if (static_cast<unsigned char>(name[at]) < 0x80)
        return 1;
    const std::size_t length = characterLength(name, at);
    return length ? length : 1;
}

} // namespace

Wildcard::Wildcard(std::string pattern)
    : m_pattern(std::move(pattern))
    , m_fixed(std::min(m_pattern.find_first_of("*?"), m_pattern.size()))
{
    const std::string_view text = m_pattern;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterAt(text, at);
        if (text[at] == '*' && m_parts.size() < 63)
            m_stars |= Places(1) << m_parts.size();
        m_parts.push_back(Part{text.substr(at, length)});
        at += length;
    }
    if (hasPlaces())
        m_start = closed(1);
}

Wildcard::Places Wildcard::closed(Places places) const
{
    // A '*' may also stand for nothing: reaching it reaches the place after it, and so on along a run.
    for (Places star = places & m_stars; star; star = (star << 1) & m_stars)
        places |= star << 1;
    return places;
}

Wildcard::Places Wildcard::advance(Places places, std::string_view text) const
{
    for (std::size_t at = 0; at < text.size() && places;) {
        const std::size_t length = characterAt(text, at);
        const std::string_view character = text.substr(at, length);
        Places next = places & m_stars;
        for (Places rest = places & ~m_stars; rest; rest &= rest - 1) {
            const auto place = std::size_t(std::countr_zero(rest));
            if (place < m_parts.size() && (m_parts[place].any() || m_parts[place].text == character))
                next |= Places(1) << (place + 1);
        }
        places = closed(next);
        at += length;
    }
    return places;
}

bool Wildcard::matches(std::string_view name) const
{
    if (name.substr(0, m_fixed) != std::string_view(m_pattern).substr(0, m_fixed))
        return false;
    return hasPlaces() ? accepts(advance(m_start, name)) : matchesBacktracking(name);
}

bool Wildcard::matchesBacktracking(std::string_view name) const
{
    const std::string_view pattern = m_pattern;
    // Greedy with one way back: on a mismatch the last '*' takes one more character. A later '*'
    // makes returning to an earlier one useless, so the work stays within name × pattern.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = pattern.npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            n += characterAt(name, n);
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != pattern.npos) {
            starName += characterAt(name, starName);
            p = star + 1;
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
