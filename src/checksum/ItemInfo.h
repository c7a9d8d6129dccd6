#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// One file as shown in a list. The error list fills only name, status text and code.
struct tagITEMINFO
{
    QString strName;            // file name; in the error list the path below the web folder
    quint32 dwSize = 0;         // low 32 bits of the size
    QDateTime ftLastWrite;      // last write, UTC
    bool bFactsPending = false; // size and time not looked at yet
    QString strStatus;
    qint32 nStatus = 0;
    QString strRecorder;
    QString strReason; // why it is not "Ok", in words; "" where there is nothing to say
};

// The records handed from a producer to a list. The array owns its records until they
// are taken out, so no path can leak one.
class CItemsInfo
{
public:
    tagITEMINFO &Add();
    void Add(std::unique_ptr<tagITEMINFO> item);

    qsizetype GetSize() const { return static_cast<qsizetype>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    tagITEMINFO *GetAt(qsizetype index) const
    {
        return m_items.at(static_cast<std::size_t>(index)).get();
    }

    // Hands every record to the caller and leaves the array empty.
    std::vector<std::unique_ptr<tagITEMINFO>> TakeAll();
    void DeleteAll();

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<tagITEMINFO>> m_items;
};
