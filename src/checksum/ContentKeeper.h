#pragma once

#include "checksum/Md5.h"

#include <QtGlobal>

#include <span>

// Takes the bytes of files while they are hashed, so that what keeps them reads no file
// twice. Called on the hashing thread, for the first key path of each source.
class IContentKeeper
{
public:
    virtual ~IContentKeeper() = default;
    // Whether the bytes that gave `checksum` are wanted (not kept already).
    virtual bool Wants(qsizetype source, const Md5Digest &checksum) = 0;
    // The file's bytes, without the key path's; valid during the call only.
    virtual void Keep(qsizetype source, const Md5Digest &checksum,
                      std::span<const char> content) = 0;

    // Larger files are hashed but not handed over.
    static constexpr qint64 kMaxBytes = qint64{64} << 20;
};
