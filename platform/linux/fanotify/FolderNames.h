#pragma once
// The names each folder holds as the log has told them, for the fanotify source: the kernel reports
// an entry moved in from outside, but not the one it replaced, and only the names the log holds
// tell that one was there.
//
// A folder's names come from a listing, or start empty when it is made while watching. A listing
// shows the disk when it is read, so the events queued by then are in it already: it is "ahead" of
// every event numbered below its horizon (the events read and queued before it was taken). Two
// kinds of listing:
// - walked: the tree as it was when watching began, which the log never listed. Its events are
//   told as they come and kept here; past the horizon, the names are the disk's.
// - told: a folder that came in, whose entries the log has just listed. Below the horizon its name
//   events are in the listing already: the folder is "in doubt", and they are not told again.

#include "platform/linux/FolderAccess.h"
#include "platform/linux/fanotify/HandleFolders.h"
#include "platform/linux/ledger/ToldNames.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class FolderNames {
public:
    enum class Told { Unknown, Yes, No };
    enum class Listing { Walked, Told };

    // What the log holds of `name` in `folder`: Unknown for a folder not listed yet, and for one
    // walked while the event handled is still below its horizon.
    Told told(const FolderKey& folder, const std::string& name) const;
    bool has(const FolderKey& folder) const { return m_told.knows(folder); }
    bool inDoubt(const FolderKey& folder) const;
    // Whether any folder is in doubt: while none is, no event needs to look further.
    bool anyInDoubt() const { return m_toldHorizon > m_handling; }
    // Where the log named the entries of a folder in doubt; null for any other.
    const std::string* toldAt(const FolderKey& folder) const;

    // The folder's names as a listing found them just now, ahead of the events numbered below
    // `horizon`; they replace any held before. A told listing says where (relative to the watched
    // folder) the log named them.
    void listed(const FolderKey& folder, const std::vector<FolderEntry>& listing, Listing kind, std::uint64_t horizon,
                std::string toldAt = {});
    // A folder made while watching: empty, unless a listing that came first has filled it.
    void made(const FolderKey& folder);
    void forget(const FolderKey& folder)
    {
        m_told.forget(folder);
        m_listings.erase(folder);
    }
    // Events were lost: no folder's names can be trusted any more.
    void clear()
    {
        m_told.clear();
        m_listings.clear();
    }

    // Kept only for folders already listed or made.
    void add(const FolderKey& folder, const std::string& name, bool isDir) { m_told.enterKnown(folder, name, isDir); }
    void remove(const FolderKey& folder, const std::string& name) { m_told.leave(folder, name); }

    // The event numbered `event` is handled now (every one before it has been).
    void handling(std::uint64_t event)
    {
        if (event > m_handling)
            m_handling = event;
    }

    std::size_t size() const { return m_told.folders(); }

private:
    // How a folder's names were last listed; none for a folder made while watching.
    struct Listed {
        Listing kind = Listing::Walked;
        std::string toldAt;
        // The first event the listing does not show.
        std::uint64_t horizon = 0;
    };
    const Listed* listing(const FolderKey& folder) const
    {
        const auto it = m_listings.find(folder);
        return it == m_listings.end() ? nullptr : &it->second;
    }
    ToldNames<FolderKey> m_told;
    std::unordered_map<FolderKey, Listed> m_listings;
    std::uint64_t m_handling = 0;
    std::uint64_t m_toldHorizon = 0; // the latest told listing's
};
