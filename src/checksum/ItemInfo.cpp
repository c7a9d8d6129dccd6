/*
 * Stores each record in its own heap allocation, so a reference from Add stays valid while the
 * array grows; null records are dropped.
 */
#include "checksum/ItemInfo.h"

tagITEMINFO &CItemsInfo::Add()
{
    m_items.push_back(std::make_unique<tagITEMINFO>());
    return *m_items.back();
}

void CItemsInfo::Add(std::unique_ptr<tagITEMINFO> item)
{
    if (item) {
        m_items.push_back(std::move(item));
    }
}

std::vector<std::unique_ptr<tagITEMINFO>> CItemsInfo::TakeAll()
{
    return std::exchange(m_items, {});
}

void CItemsInfo::DeleteAll()
{
    m_items.clear();
    m_items.shrink_to_fit();
}
