/*
 * Holds the rows of the file list and lets their slow parts arrive later. SetRecords takes the
 * records and shows them sorted by name; Fill then has a background filler work out sizes, times
 * and statuses, whose batches reach OnBatch on the interface thread and are written into the
 * records. Two orders are kept side by side: m_records is the order on screen and changes with
 * each sort, m_loadOrder is the order of reading, by which batches address their records. One
 * column table supplies header, text and sort rule, so painting and sorting agree.
 */
#include "ui/CFileListModel.h"

#include "engine/EngineTypes.h"
#include "engine/PostTo.h"
#include "ui/CFileTransfer.h"
#include "ui/StatusStyle.h"

#include <QMimeData>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

// Needs nothing but operator<: two values are equal when neither is less. A subtraction instead
// could wrap or not fit an int.
template<typename T>
int Compare(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr int kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kRight = Qt::AlignRight | Qt::AlignVCenter;

// One row per column, in the order of CFileListModel::Column.
constexpr std::array<CItemColumn, CFileListModel::ColumnCount> kColumns = {{
    {u"Datei", kLeft, 192, nullptr, 0,
     [](const tagITEMINFO &item, const CCodePage &codePage) {
         return PathForms::ProductName(item.strName, codePage);
     },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &codePage) {
         // Compares the names as the column shows them, in the current code page. "a.txt" and
         // "A.txt" are equal here, so the stable sort leaves them in the order they had.
         return PathForms::ProductName(a.strName, codePage)
             .compare(PathForms::ProductName(b.strName, codePage), Qt::CaseInsensitive);
     }},
    {u"Größe", kRight, 96, nullptr, 0,
     [](const tagITEMINFO &item, const CCodePage &) {
         // Blank rather than a size that has not been read yet.
         return item.bFactsPending ? QString() : QString::number(item.dwSize);
     },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         return Compare(a.dwSize, b.dwSize);
     }},
    // At least as wide as a time in this font, so no digit is cut.
    {u"Geändert am", Qt::AlignCenter, 128, u"00.00.0000 00:00:00", 24,
     [](const tagITEMINFO &item, const CCodePage &) {
         return item.ftLastWrite.isValid() && !item.bFactsPending
                    ? item.ftLastWrite.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                    : QString();
     },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         return Compare(a.ftLastWrite, b.ftLastWrite);
     }},
    // Left, beside its icon; room for the icon and the longest status.
    {u"Status", kLeft, 96, u"Prüfsumme fehlt", 40,
     [](const tagITEMINFO &item, const CCodePage &) { return item.strStatus; },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         // By the text and not by the number of the status, so the order is alphabetical.
         return a.strStatus.compare(b.strStatus, Qt::CaseInsensitive);
     }},
    {u"Erfasser", kRight, 128, nullptr, 0,
     [](const tagITEMINFO &item, const CCodePage &) { return item.strRecorder; },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         return a.strRecorder.compare(b.strRecorder, Qt::CaseInsensitive);
     }},
}};
static_assert(Complete(kColumns, true), "every column of the file list needs its row");

} // namespace

CFileListModel::CFileListModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Guarded, because a batch may still be on its way when the model is destroyed.
    const QPointer<CFileListModel> self(this);
    m_filler = std::make_unique<CStatusFiller>(
        [self](quint64 fill, CStatusFiller::Batch &&batch, bool last) {
            // On the filler's thread: the batch goes to the interface thread.
            PostTo(self, [fill, batch = std::move(batch), last](CFileListModel *model) {
                model->OnBatch(fill, batch, last);
            });
        });
}

CFileListModel::~CFileListModel() = default;

// Needs SetDirectory first, since the names are resolved in m_strDirectory. The number that Start
// returns marks the batches of this fill; as soon as it is stored, OnBatch drops those of an
// earlier one.
void CFileListModel::Fill(const CEngineContext &context, const QStringList &names,
                          std::vector<qsizetype> indices)
{
    m_bFilling = true;
    m_nFill = m_filler->Start(context, m_strDirectory, names, std::move(indices));
}

void CFileListModel::OnBatch(quint64 fill, const CStatusFiller::Batch &batch, bool last)
{
    if (fill != m_nFill) {
        return; // of a list that is gone
    }
    // Applied before m_bFilling falls, so a slot on StatusesComplete still sees IsFilling() true
    // during the last batch; a slot on StatusesArrived sees it false.
    ApplyStatuses(batch);
    if (last) {
        m_bFilling = false;
    }
    emit StatusesArrived();
}

int CFileListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below a cell; a count other than 0 for a valid parent would make it look
    // like a tree.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int CFileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const CItemColumn &CFileListModel::ColumnInfo(int column)
{
    // An outside column is moved to the nearest one, -1 to ColName and 7 to ColRecorder, so the
    // reference is good for any number. Callers that want nothing for such a column check the
    // range themselves, as CellText does.
    return kColumns[static_cast<std::size_t>(std::clamp(column, 0, ColumnCount - 1))];
}

QString CFileListModel::CellText(const tagITEMINFO &item, int column, const CCodePage &codePage)
{
    return column >= 0 && column < ColumnCount ? ColumnInfo(column).text(item, codePage)
                                               : QString();
}

QVariant CFileListModel::data(const QModelIndex &index, int role) const
{
    const tagITEMINFO *item = Record(index.row());
    if (item == nullptr || index.column() < 0 || index.column() >= ColumnCount) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // Formed anew on each request, so another code page shows at the next repaint. Only its
        // address is kept: the object given to SetCodePage must live as long as the model uses it.
        return CellText(*item, index.column(), *m_pCodePage);
    case Qt::TextAlignmentRole:
        return ColumnInfo(index.column()).alignment;
    case Qt::ForegroundRole:
        return index.column() == ColStatus ? StatusStyle::Foreground(item->nStatus) : QVariant();
    case Qt::DecorationRole:
        return index.column() == ColStatus ? StatusStyle::Icon(item->nStatus) : QVariant();
    case Qt::ToolTipRole:
        // Why a file is not "Ok", where the status alone does not say it.
        return index.column() == ColStatus && !item->strReason.isEmpty() ? QVariant(item->strReason)
                                                                         : QVariant();
    default:
        return {};
    }
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf16(ColumnInfo(section).header);
    }
    if (role == Qt::TextAlignmentRole) {
        return ColumnInfo(section).alignment;
    }
    return {};
}

int CFileListModel::CompareItems(const tagITEMINFO &a, const tagITEMINFO &b, int column,
                                 const CCodePage &codePage)
{
    // An unknown column makes all records equal, which leaves a stable sort without effect.
    return column >= 0 && column < ColumnCount ? ColumnInfo(column).compare(a, b, codePage) : 0;
}

// Sorts stably: rows that are equal in this column keep their previous order. Sorting by status
// after sorting by name therefore lists the files of each status by name.
void CFileListModel::sort(int column, Qt::SortOrder /*order*/)
{
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    m_nSortColumn = column;
    // Must come before the persistent indexes are read: views and proxies may create theirs in
    // answer to this signal, and those have to be carried over too.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The way from an old row to a new one goes through the record's address, which sorting does
    // not change because only the owning pointers move. If row 2 held record R and R is now at row
    // 0, an index on row 2 becomes one on row 0.
    std::vector<const tagITEMINFO *> oldOrder;
    oldOrder.reserve(m_records.size());
    for (const auto &r : m_records) {
        oldOrder.push_back(r.get());
    }
    std::stable_sort(m_records.begin(), m_records.end(),
                     [this, column](const auto &a, const auto &b) {
                         return CompareItems(*a, *b, column, *m_pCodePage) < 0;
                     });
    // Keep persistent indexes (selection, current row) on their records.
    QHash<const tagITEMINFO *, int> newRow;
    for (int i = 0; i < static_cast<int>(m_records.size()); ++i) {
        newRow.insert(m_records[static_cast<std::size_t>(i)].get(), i);
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &idx : before) {
        const tagITEMINFO *rec = oldOrder[static_cast<std::size_t>(idx.row())];
        after.append(index(newRow.value(rec), idx.column()));
    }
    changePersistentIndexList(before, after);
    // The cached rows are those of the old order; RowOf builds them again when next asked.
    m_rowOf.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Leaves a running fill alone: Clear stops one, and Fill replaces it. Indexes held by views become
// invalid through the reset, so the sort in here needs no layout signals.
void CFileListModel::SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records)
{
    beginResetModel();
    m_records = std::move(records);
    m_loadOrder.clear();
    m_loadOrder.reserve(m_records.size());
    m_nPending = 0;
    m_nFactsPending = 0;
    for (const auto &record : m_records) {
        // Noted before the sort below, because batches name a record by its place in the order of
        // reading.
        m_loadOrder.push_back(record.get());
        m_nPending += record->nStatus == kStatusPending ? 1 : 0;
        m_nFactsPending += record->bFactsPending ? 1 : 0;
    }
    m_rowOf.clear();
    m_nSortColumn = ColName;
    std::stable_sort(m_records.begin(), m_records.end(), [this](const auto &a, const auto &b) {
        return CompareItems(*a, *b, ColName, *m_pCodePage) < 0;
    });
    endResetModel();
}

void CFileListModel::Clear()
{
    // Batches still on their way name rows that are gone.
    m_filler->Cancel();
    // No longer the number of the cancelled fill, so OnBatch turns its late batches away. With
    // m_loadOrder empty, their indices would be out of range as well.
    m_nFill = 0;
    m_bFilling = false;
    beginResetModel();
    m_records.clear();
    m_records.shrink_to_fit();
    m_loadOrder.clear();
    m_rowOf.clear();
    m_nPending = 0;
    m_nFactsPending = 0;
    endResetModel();
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Views start a drag only from items with this flag.
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QStringList CFileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

Qt::DropActions CFileListModel::supportedDragActions() const
{
    // Copy alone, so a drop target is not offered a move that would take the file out of the
    // folder.
    return Qt::CopyAction;
}

// A view passes one index per cell, so a row selected across five columns comes five times; the
// set of rows lets its file in once. The caller owns the result.
QMimeData *CFileListModel::mimeData(const QModelIndexList &indexes) const
{
    QStringList files;
    QSet<int> rows;
    for (const QModelIndex &index : indexes) {
        const tagITEMINFO *item = Record(index.row());
        if (item != nullptr && !rows.contains(index.row())) {
            rows.insert(index.row());
            files.append(PathForms::Join(m_strDirectory, item->strName));
        }
    }
    return FileMimeData(files);
}

QMimeData *CFileListModel::FileMimeData(const QStringList &files)
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    // Builds "copy", then a line break before each URL, with none at the end: two files give three
    // lines. CFileTransfer::LocalFiles reads this form back, skipping the first line.
    QByteArray copied("copy");
    for (const QString &file : files) {
        const QUrl url = CFileTransfer::FileUrl(file);
        urls.append(url);
        copied += '\n' + url.toEncoded();
    }
    mime->setUrls(urls);
    // What file managers of the desktop read from the clipboard: a copy, never a cut.
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return mime;
}

// The first call after a reorder walks all rows once, later ones are hash lookups, so a large
// batch does not search the list for each record. Gives -1 for a record that is not listed.
int CFileListModel::RowOf(const tagITEMINFO *record)
{
    if (m_rowOf.isEmpty()) {
        m_rowOf.reserve(static_cast<qsizetype>(m_records.size()));
        for (int i = 0; i < static_cast<int>(m_records.size()); ++i) {
            m_rowOf.insert(m_records[static_cast<std::size_t>(i)].get(), i);
        }
    }
    return m_rowOf.value(record, -1);
}

// The result runs parallel to `names`: with b, a, c read in that order, the names c and x give 2
// and -1. Names must match exactly, letter case included. Of a name given twice, only the last
// place gets the index.
std::vector<qsizetype> CFileListModel::LoadIndices(const QStringList &names) const
{
    QHash<QString, qsizetype> wanted;
    for (qsizetype i = 0; i < names.size(); ++i) {
        wanted.insert(names[i], i);
    }
    std::vector<qsizetype> indices(static_cast<std::size_t>(names.size()), -1);
    for (std::size_t at = 0; at < m_loadOrder.size(); ++at) {
        if (const auto name = wanted.constFind(m_loadOrder[at]->strName);
            name != wanted.constEnd()) {
            indices[static_cast<std::size_t>(*name)] = static_cast<qsizetype>(at);
        }
    }
    return indices;
}

void CFileListModel::ApplyStatuses(const CStatusFiller::Batch &batch)
{

    // Facts go first, because they may sort the list again; the rows collected below must be those
    // of the final order.
    ApplyFacts(batch.facts);
    int first = std::numeric_limits<int>::max();
    int last = -1;
    for (const CChecksumEngine::StatusResult &result : batch.statuses) {
        if (result.index < 0 || result.index >= static_cast<qsizetype>(m_loadOrder.size())) {
            continue;
        }
        tagITEMINFO *record = m_loadOrder[static_cast<std::size_t>(result.index)];
        // Looked at before the status is overwritten, and counted only while pending, so a second
        // result for the same record does not lower the count again.
        m_nPending -= record->nStatus == kStatusPending ? 1 : 0;
        record->nStatus = result.status;
        record->strStatus = StatusText(result.status);
        record->strRecorder = result.recorder;
        record->strReason = ReasonText(result.reason);
        const int row = RowOf(record);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= 0) {
        // One signal spans all rows touched: changes in rows 3 and 90 report 3 to 90, including
        // unchanged rows between them. It must precede the sort below, which would make these row
        // numbers stale.
        emit dataChanged(index(first, ColStatus), index(last, ColRecorder));
    }
    // Waits for the last pending status, so that rows do not move with every batch. A batch
    // without statuses, such as one with facts only, does not announce completion again.
    if (m_nPending == 0 && !batch.statuses.empty()) {
        if (m_nSortColumn == ColStatus || m_nSortColumn == ColRecorder) {
            sort(m_nSortColumn);
        }
        emit StatusesComplete();
    }
}

void CFileListModel::ApplyFacts(const std::vector<CStatusFiller::Facts> &facts)
{
    int first = std::numeric_limits<int>::max();
    int last = -1;
    for (const CStatusFiller::Facts &fact : facts) {
        if (fact.index < 0 || fact.index >= static_cast<qsizetype>(m_loadOrder.size())) {
            continue;
        }
        tagITEMINFO *record = m_loadOrder[static_cast<std::size_t>(fact.index)];
        // Records that came with their size and time were not counted in SetRecords; counting them
        // down here would bring the count below zero.
        if (!record->bFactsPending) {
            continue;
        }
        // Before the check for a vanished file, which would otherwise hold back the final sort for
        // good. Its bFactsPending stays set, and that keeps both cells blank.
        --m_nFactsPending;
        if (fact.info.kind == NativeFs::Kind::None) {
            continue; // gone since the listing: it stays blank
        }
        CChecksumEngine::SetFacts(*record, fact.info);
        const int row = RowOf(record);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= 0) {
        emit dataChanged(index(first, ColSize), index(last, ColTime));
    }
    if (m_nFactsPending == 0 && !facts.empty() &&
        (m_nSortColumn == ColSize || m_nSortColumn == ColTime)) {
        sort(m_nSortColumn);
    }
}

// Counts anew on each call. A record with a status not named here appears in `files` alone, so the
// other counts may add up to less.
CFileListModel::Counts CFileListModel::StatusCounts() const
{
    Counts counts;
    counts.files = static_cast<int>(m_records.size());
    for (const auto &record : m_records) {
        switch (record->nStatus) {
        case STATUS_OK:
            ++counts.ok;
            break;
        case STATUS_MODIFIED:
            ++counts.modified;
            break;
        case STATUS_NO_CHECKSUM:
            ++counts.noChecksum;
            break;
        case STATUS_FILE_MISSING:
            ++counts.missing;
            break;
        case STATUS_UNKNOWN:
            ++counts.unknown;
            break;
        case STATUS_UNSIGNED:
            ++counts.unsigned_;
            break;
        case kStatusPending:
            ++counts.pending;
            break;
        default:
            break;
        }
    }
    return counts;
}

// Null for a row outside the list, including the -1 of an invalid index. The pointer outlasts a
// sort, but not SetRecords or Clear.
const tagITEMINFO *CFileListModel::Record(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_records.size())) {
        return nullptr;
    }
    return m_records[static_cast<std::size_t>(row)].get();
}
