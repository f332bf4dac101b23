#include "platform/linux/fanotify/FolderNames.h"

#include <utility>

FolderNames::Told FolderNames::told(const FolderKey& folder, const std::string& name) const
{
    const auto it = m_folders.find(folder);
    if (it == m_folders.end() || (it->second.kind == Listing::Walked && it->second.horizon > m_handling))
        return Told::Unknown;
    return it->second.names.count(name) ? Told::Yes : Told::No;
}

bool FolderNames::inDoubt(const FolderKey& folder) const
{
    if (!anyInDoubt())
        return false;
    const auto it = m_folders.find(folder);
    return it != m_folders.end() && it->second.kind == Listing::Told && it->second.horizon > m_handling;
}

const std::string* FolderNames::toldAt(const FolderKey& folder) const
{
    if (!inDoubt(folder))
        return nullptr;
    return &m_folders.find(folder)->second.toldAt;
}

void FolderNames::listed(const FolderKey& folder, const std::vector<FolderEntry>& listing, Listing kind,
                         std::uint64_t horizon, std::string toldAt)
{
    Names& n = m_folders[folder];
    n.names.clear();
    n.names.reserve(listing.size());
    for (const FolderEntry& e : listing)
        n.names.insert(e.name);
    n.kind = kind;
    n.toldAt = std::move(toldAt);
    n.horizon = horizon;
    if (kind == Listing::Told && horizon > m_toldHorizon)
        m_toldHorizon = horizon;
}

void FolderNames::made(const FolderKey& folder)
{
    m_folders.try_emplace(folder);
}

void FolderNames::add(const FolderKey& folder, const std::string& name)
{
    const auto it = m_folders.find(folder);
    if (it != m_folders.end())
        it->second.names.insert(name);
}

void FolderNames::remove(const FolderKey& folder, const std::string& name)
{
    const auto it = m_folders.find(folder);
    if (it != m_folders.end())
        it->second.names.erase(name);
}
