#pragma once
// The log tells an exchange of two entries as two renames, each the other's reverse. A rename that
// reverses the one told just before, of the same entry and not part of an exchange, would read the
// same; it is told as the entry leaving its name and arriving at the other instead. Anything else
// told in between ends the pair.
//
// Entry is what identifies the moved entry where the source can tell (a file handle); a source that
// cannot uses an empty type, and any two renames that reverse each other are taken for the same one.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

template <typename Entry> class RenameBack {
public:
    // Whether a rename of `entry` from `from` to `to`, not part of an exchange, goes straight back.
    bool reverses(std::string_view from, std::string_view to, const Entry& entry) const
    {
        return m_last && m_last->from == to && m_last->to == from && m_last->entry == entry;
    }
    // A rename told; one that is half of an exchange is no rename to go back on.
    void renamed(std::string from, std::string to, Entry entry, bool exchange)
    {
        if (exchange)
            m_last.reset();
        else
            m_last = Last{std::move(from), std::move(to), std::move(entry)};
    }
    // Something else told.
    void toldOther() { m_last.reset(); }

private:
    struct Last {
        std::string from;
        std::string to;
        Entry entry;
    };
    std::optional<Last> m_last;
};

// For a source that cannot tell one entry from another.
struct AnyEntry {
    bool operator==(const AnyEntry&) const = default;
};
