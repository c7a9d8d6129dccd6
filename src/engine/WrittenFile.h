#pragma once

#include "checksum/ContentDigest.h"
#include "versions/ContentCodec.h"

#include <QHash>
#include <QString>

#include <optional>

// A file a copy wrote: the checksum of the bytes written (the key path's bytes first) and,
// when versions are kept, those bytes packed. Recorded as it was written, never read again.
struct WrittenFile
{
    QString checksum;
    std::optional<PackedContent> content; // none: not kept (too large, or not asked for)
    ContentDigest digest;                 // of the bytes written, for the signed record
};
// By target path.
using WrittenFiles = QHash<QString, WrittenFile>;
