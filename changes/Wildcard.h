#pragma once
// A wildcard over a name's bytes: '*' stands for any run of characters (separators too), '?' for
// exactly one character of the locale's encoding (or one byte that is none); everything else stands
// for itself, case and all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Wildcard {
public:
    explicit Wildcard(std::string pattern);

    bool matches(std::string_view name) const;
    // What every matching name begins with: the pattern up to its first '*' or '?'.
    std::string_view fixedStart() const { return std::string_view(m_pattern).substr(0, m_fixed); }

    // The match in steps, for names read in pieces that end between two characters (a folder with
    // its separator, then the leaf): the places in the pattern that the text so far may have reached,
    // one bit each. Only for patterns of fewer than 64 parts (characters and wildcards); the others
    // are matched whole.
    using Places = std::uint64_t;
    bool hasPlaces() const { return m_parts.size() < 64; }
    Places start() const { return m_start; }
    Places advance(Places places, std::string_view text) const;
    bool accepts(Places places) const { return places & (Places(1) << m_parts.size()); }

    static bool isWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != pattern.npos; }

private:
    // The pattern's parts: "*", "?" or one character.
    struct Part {
        std::string_view text;
        bool star() const { return text == "*"; }
        bool any() const { return text == "?"; }
    };
    Places closed(Places places) const;
    bool matchesBacktracking(std::string_view name) const;

    std::string m_pattern;
    std::size_t m_fixed; // how much of the pattern comes before its first wildcard
    std::vector<Part> m_parts;
    Places m_stars = 0; // the places just before a '*'
    Places m_start = 0;
};
