/*
 * Compares the device and inode in JOURNAL_STREAM with those of descriptor 2, and sends an entry
 * to the journal as a list of NAME=value fields. Built without SKRIPTABLAGE_HAVE_JOURNAL, both
 * functions return false.
 */
#include "cli/Journal.h"

#include <QList>

#ifdef SKRIPTABLAGE_HAVE_JOURNAL
#include <cstdlib>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

bool StderrIsJournal()
{
#ifdef SKRIPTABLAGE_HAVE_JOURNAL
    // JOURNAL_STREAM names the device and inode of the stream systemd connected.
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st
    {};
    if (stream == nullptr || ::fstat(2, &st) != 0) {
        return false;
    }
    // The variable is inherited even when standard error was redirected, so its presence proves
    // nothing: "9:4711" counts only if descriptor 2 has device 9 and inode 4711.
    const QList<QByteArray> parts = QByteArray(stream).split(':');
    return parts.size() == 2 && parts[0].toULongLong() == st.st_dev &&
           parts[1].toULongLong() == st.st_ino;
#else
    return false;
#endif
}

bool SendToJournal(const JournalEntry &entry)
{
#ifdef SKRIPTABLAGE_HAVE_JOURNAL
    std::vector<QByteArray> lines;
    lines.reserve(entry.fields.size() + 2);
    lines.push_back("MESSAGE=" + entry.message.toUtf8());
    lines.push_back("PRIORITY=" + QByteArray::number(entry.priority));
    for (const auto &[name, value] : entry.fields) {
        lines.push_back(name + '=' + value.toUtf8());
    }
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    // Each iovec points into a buffer of `lines`, which must stay unchanged until the send
    // returns.
    for (QByteArray &line : lines) {
        parts.push_back({line.data(), static_cast<std::size_t>(line.size())});
    }
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) == 0;
#else
    (void)entry;
    return false;
#endif
}
