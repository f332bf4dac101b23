#pragma once
// Pairs the two halves of renames within one read of inotify events. The kernel queues a rename's
// old-name and new-name events back to back with one cookie; RENAME_EXCHANGE queues two renames,
// the second the first one reversed, which two plain renames back and forth also give. The watched
// folders' own "moved" events tell the two apart where a moved folder is watched: an exchange moves
// two folders, a rename and its way back move one twice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// One event of a read, as the source looks at it; name points into the read's buffer.
struct InotifyEvent {
    int wd;
    std::uint32_t mask;
    std::uint32_t cookie;
    std::string_view name;
};

class MovePairing {
public:
    enum class Kind {
        Alone,         // no new-name half near: the entry left the watched tree
        Pending,       // the old-name half ends the read: its partner may open the next one
        Rename,        // `to` is its new-name half
        Exchange,      // `to` is its new-name half, and `back` the old-name half of the reverse rename
        MaybeExchange, // shaped like an exchange, but no watched folder moved to tell: the caller looks
    };
    struct Match {
        Kind kind = Kind::Alone;
        std::size_t to = 0;
        std::size_t back = 0;
        // A Rename whose new-name half ends the read: the reverse rename of an exchange may open the
        // next one (reverseAtStart).
        bool atEnd = false;
    };

    // A new read: no half of it is taken yet.
    void start(const std::vector<InotifyEvent>& batch);
    bool taken(std::size_t i) const { return m_taken[i]; }

    // The partner of the old-name half at `from`. The halves of a Rename are taken; those of an
    // Exchange or MaybeExchange only by take(), once the caller has decided.
    Match match(std::size_t from);
    void take(std::size_t i) { m_taken[i] = true; }
    // Marks both renames of an exchange as handled.
    void takeExchange(const Match& m);
    // For a new-name half that no old-name half came before (it came from outside the watched
    // folders): the old-name half of the same name right after it, which makes an exchange with an
    // entry outside, or none.
    std::optional<std::size_t> swappedOut(std::size_t to) const;
    // For an old-name half that ended the previous read: its new-name half near the start of this
    // one (Alone when none), and whether the two make an exchange with what follows.
    Match matchPending(const InotifyEvent& from);

    // For a rename a -> n whose halves ended the previous read (firstSelf: the watch of the moved
    // folder's own event after it, or -1): Exchange or MaybeExchange when this read opens with the
    // reverse rename (`back` its old-name half, not taken yet), else Rename.
    Match reverseAtStart(const InotifyEvent& a, const InotifyEvent& n, int firstSelf) const;
    // The watch of the "moved" event at position i, or -1.
    int movedSelf(std::size_t i) const;

private:
    Match exchangeShape(const InotifyEvent& a, std::size_t to) const;
    Match reverse(const InotifyEvent& a, const InotifyEvent& n, int first, std::size_t k, std::size_t to) const;
    const std::vector<InotifyEvent>* m_batch = nullptr;
    std::vector<bool> m_taken;
};
