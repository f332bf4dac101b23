/*
 * Answers, per folder and name, whether the log holds that name, by pairing ToldNames with each
 * folder's latest listing and the event now handled. `told` defers to the held names except while
 * a walked listing is still ahead, and `listed` records the listing and raises the told horizon.
 */
#include "platform/linux/fanotify/FolderNames.h"

#include <utility>

FolderNames::Told FolderNames::told(const FolderKey& folder, const std::string& name) const
{
    if (!m_told.knows(folder))
        return Told::Unknown;
    const Listed* l = listing(folder);
    // A walked listing ahead of the handled event reflects the disk, not the log: horizon 10 while
    // handling 7 gives Unknown, while handling 10 gives the held names.
    if (l && l->kind == Listing::Walked && l->horizon > m_handling)
        return Told::Unknown;
    return m_told.holds(folder, name) ? Told::Yes : Told::No;
}

bool FolderNames::inDoubt(const FolderKey& folder) const
{
    if (!anyInDoubt())
        return false;
    const Listed* l = listing(folder);
    return l && l->kind == Listing::Told && l->horizon > m_handling;
}

const std::string* FolderNames::toldAt(const FolderKey& folder) const
{
    if (!inDoubt(folder))
        return nullptr;
    return &listing(folder)->toldAt;
}

void FolderNames::listed(const FolderKey& folder, const std::vector<FolderEntry>& listing, Listing kind,
                         std::uint64_t horizon, std::string toldAt)
{
    m_told.listed(folder, listing);
    m_listings.insert_or_assign(folder, Listed{kind, std::move(toldAt), horizon});
    // The told horizon never lowers, even when a walked listing replaces a told one.
    if (kind == Listing::Told && horizon > m_toldHorizon)
        m_toldHorizon = horizon;
}

void FolderNames::made(const FolderKey& folder)
{
    m_told.made(folder);
}
