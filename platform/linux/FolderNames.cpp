/*
 * Keeps each folder's names with the epoch of the listing that filled them; queueEmpty() moves the
 * epoch on, so a listing stays ahead only while its listedIn equals m_epoch. m_toldIn lets doubt
 * checks return early once no told listing is that recent.
 */
#include "platform/linux/FolderNames.h"

FolderNames::Told FolderNames::told(const FolderKey& folder, const std::string& name) const
{
    const auto it = m_folders.find(folder);
    // A made folder has listedIn 0 and the epoch starts at 1, so its names built from events
    // always answer Yes or No.
    if (it == m_folders.end() || (it->second.kind == Listing::Walked && it->second.listedIn == m_epoch))
        return Told::Unknown;
    return it->second.entries.count(name) ? Told::Yes : Told::No;
}

bool FolderNames::inDoubt(const FolderKey& folder) const
{
    if (!anyInDoubt())
        return false;
    const auto it = m_folders.find(folder);
    return it != m_folders.end() && it->second.kind == Listing::Told && it->second.listedIn == m_epoch;
}

std::vector<FolderKey> FolderNames::foldersInDoubt() const
{
    std::vector<FolderKey> keys;
    if (!anyInDoubt())
        return keys;
    for (const auto& [key, names] : m_folders) {
        if (names.kind == Listing::Told && names.listedIn == m_epoch)
            keys.push_back(key);
    }
    return keys;
}

const std::string* FolderNames::toldAt(const FolderKey& folder) const
{
    if (!inDoubt(folder))
        return nullptr;
    // inDoubt found the folder, so this find cannot miss.
    return &m_folders.find(folder)->second.toldAt;
}

const FolderNames::Entries* FolderNames::entries(const FolderKey& folder) const
{
    const auto it = m_folders.find(folder);
    return it == m_folders.end() ? nullptr : &it->second.entries;
}

void FolderNames::listed(const FolderKey& folder, const std::vector<FolderEntry>& listing, Listing kind,
                         std::string toldAt)
{
    Names& n = m_folders[folder];
    // Clearing first drops names the new listing no longer holds; a name listed twice keeps its
    // last entry.
    n.entries.clear();
    n.entries.reserve(listing.size());
    for (const FolderEntry& e : listing)
        n.entries.insert_or_assign(e.name, Entry{e.ino, e.isDir});
    n.kind = kind;
    n.toldAt = std::move(toldAt);
    n.listedIn = m_epoch;
    if (kind == Listing::Told)
        m_toldIn = m_epoch;
}

void FolderNames::made(const FolderKey& folder)
{
    // try_emplace leaves a listing already there untouched; a new folder starts empty with
    // listedIn 0.
    m_folders.try_emplace(folder);
}

void FolderNames::add(const FolderKey& folder, const std::string& name, bool isDir)
{
    const auto it = m_folders.find(folder);
    // Folders neither listed nor made are skipped; ino 0 marks an entry known from an event only.
    if (it != m_folders.end())
        it->second.entries.insert_or_assign(name, Entry{0, isDir});
}

void FolderNames::remove(const FolderKey& folder, const std::string& name)
{
    const auto it = m_folders.find(folder);
    if (it != m_folders.end())
        it->second.entries.erase(name);
}
