#include "checksum/FileChecksum.h"

#include "checksum/ContentKeeper.h"
#include "checksum/Md5.h"
#include "checksum/Md5Multi.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

QByteArray ChecksumKeyBytes(const QString &fullNativePath, const QString &installDir,
                            const CCodePage &codePage)
{
    QByteArray key =
        codePage.FromUnicode(PathForms::RelativeProductPath(fullNativePath, installDir, codePage));
    codePage.ToLowerInPlace(key);
    return key;
}

QString FileChecksum(const QString &fullNativePath, const QString &installDir,
                     const CCodePage &codePage)
{
    const QByteArray key = ChecksumKeyBytes(fullNativePath, installDir, codePage);
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, key.constData(), static_cast<std::uint32_t>(key.size()));

    CReadOnlyFile file;
    if (!file.Open(fullNativePath)) {
        return {};
    }
    std::array<char, kChecksumChunkSize> chunk; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (;;) {
        const std::int64_t n = file.ReadFull(chunk.data(), kChecksumChunkSize);
        if (n < 0) {
            // A checksum of half a file would be recorded or compared as if it were the
            // file's; a read error means the file could not be read.
            return {};
        }
        Md5Update(context, chunk.data(), static_cast<std::uint32_t>(n));
        if (n < kChecksumChunkSize) {
            break;
        }
    }
    return ChecksumText(context);
}

namespace {

// The bytes of a batch's messages. Each hashing thread keeps its own from batch to batch,
// so its pages stay mapped instead of being faulted in anew for every batch.
class CMessageArena
{
public:
    char *Data() { return m_data.get(); }
    // Room for `needed` bytes, the first `used` kept.
    void Reserve(std::size_t used, std::size_t needed)
    {
        if (needed <= m_capacity) {
            return;
        }
        const std::size_t capacity = std::max(needed, 2 * m_capacity);
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (used > 0) {
            std::memcpy(data.get(), m_data.get(), used);
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }
    // What grew beyond the usual for a batch of big files goes back.
    void Trim()
    {
        if (m_capacity > kKeep) {
            m_data.reset();
            m_capacity = 0;
        }
    }

private:
    static constexpr std::size_t kKeep = std::size_t{8} << 20;
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
};

thread_local CMessageArena t_arena;

// Hashed side by side once this much is read: the batch's memory stays bounded.
constexpr std::size_t kArenaBatch = std::size_t{4} << 20;
constexpr auto kChunk = static_cast<std::size_t>(kChecksumChunkSize);

// The bytes of a file for a keeper, up to its limit.
class CWholeContent
{
public:
    explicit CWholeContent(bool wanted) : m_kept(wanted) {}
    void Add(const char *bytes, std::size_t n)
    {
        if (!m_kept) {
            return;
        }
        if (m_bytes.size() + n > static_cast<std::size_t>(IContentKeeper::kMaxBytes)) {
            m_kept = false;
            std::vector<char>().swap(m_bytes);
            return;
        }
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    }
    bool Kept() const { return m_kept; }
    std::span<const char> Bytes() const { return m_bytes; }

private:
    bool m_kept;
    std::vector<char> m_bytes;
};

// A file too large to hash in a batch: `head` (read already, after the key path) goes
// first, the rest follows chunk by chunk through `chunk`, into one digest per key path;
// `keeper` is offered the whole bytes (up to its limit). False on a read error.
bool HashAlone(CReadOnlyFile &file, const std::vector<QByteArray> &keys, std::span<const char> head,
               char *chunk, IContentKeeper *keeper, qsizetype owner,
               std::vector<Md5Digest> &digests)
{
    std::vector<Md5Context> contexts(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        Md5Init(contexts[k]);
        Md5Update(contexts[k], keys[k].constData(), static_cast<std::uint32_t>(keys[k].size()));
        Md5Update(contexts[k], head.data(), static_cast<std::uint32_t>(head.size()));
    }
    CWholeContent whole(keeper != nullptr);
    whole.Add(head.data(), head.size());
    for (;;) {
        const std::int64_t n = file.ReadFull(chunk, kChecksumChunkSize);
        if (n < 0) {
            return false;
        }
        for (Md5Context &context : contexts) {
            Md5Update(context, chunk, static_cast<std::uint32_t>(n));
        }
        whole.Add(chunk, static_cast<std::size_t>(n));
        if (n < kChecksumChunkSize) {
            break;
        }
    }
    digests.resize(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        Md5Final(contexts[k], digests[k]);
    }
    // Asked even when too large to keep, so that the keeper knows it is missing.
    if (keeper != nullptr && keeper->Wants(owner, digests[0]) && whole.Kept()) {
        keeper->Keep(owner, digests[0], whole.Bytes());
    }
    return true;
}

} // namespace

QStringList FileChecksums(const QStringList &paths, const QString &installDir,
                          const CCodePage &codePage, IContentKeeper *keeper)
{
    std::vector<ChecksumSource> sources;
    sources.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString &path : paths) {
        sources.push_back({path, false, {}});
    }
    return FileChecksums(sources, installDir, codePage, keeper);
}

QStringList FileChecksums(const std::vector<ChecksumSource> &sources, const QString &installDir,
                          const CCodePage &codePage, IContentKeeper *keeper)
{
    QStringList checksums(static_cast<qsizetype>(sources.size()));
    struct Message
    {
        std::size_t offset;
        std::size_t size;
        qsizetype owner;
        qsizetype key; // which of the owner's key paths
        std::size_t keySize;
    };
    std::vector<Message> messages;
    messages.reserve(sources.size());
    CMessageArena &arena = t_arena;
    std::size_t used = 0;
    char text[33];
    const auto put = [&](qsizetype owner, qsizetype key, const char *hex) {
        QString &out = checksums[owner];
        for (qsizetype c = 0; c < 32; ++c) {
            out[key * 32 + c] = QLatin1Char(hex[c]);
        }
    };
    const auto hashMessages = [&] {
        std::vector<std::span<const std::uint8_t>> spans;
        spans.reserve(messages.size());
        for (const Message &message : messages) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as bytes
            spans.emplace_back(
                reinterpret_cast<const std::uint8_t *>(arena.Data() + message.offset),
                message.size);
        }
        std::vector<Md5Digest> digests(messages.size());
        Md5Many(spans, digests);
        for (std::size_t m = 0; m < digests.size(); ++m) {
            const Message &message = messages[m];
            put(message.owner, message.key, Md5ToHex(digests[m], text));
            if (keeper != nullptr && message.key == 0 && keeper->Wants(message.owner, digests[m])) {
                keeper->Keep(message.owner, digests[m],
                             {arena.Data() + message.offset + message.keySize,
                              message.size - message.keySize});
            }
        }
        messages.clear();
        used = 0;
    };
    std::vector<QByteArray> keys;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const ChecksumSource &source = sources[s];
        const auto owner = static_cast<qsizetype>(s);
        keys.clear();
        if (source.keyPaths.isEmpty()) {
            keys.push_back(ChecksumKeyBytes(source.path, installDir, codePage));
        }
        for (const QString &keyPath : source.keyPaths) {
            keys.push_back(ChecksumKeyBytes(keyPath, installDir, codePage));
        }
        CReadOnlyFile file;
        if (!file.Open(source.path, source.regular ? CReadOnlyFile::Links::NoFollow
                                                   : CReadOnlyFile::Links::Follow)) {
            continue; // stays ""
        }
        if (used >= kArenaBatch) {
            hashMessages();
        }
        const QByteArray &key = keys.front();
        const std::size_t start = used;
        arena.Reserve(used, used + static_cast<std::size_t>(key.size()) + kChunk);
        std::memcpy(arena.Data() + used, key.constData(), static_cast<std::size_t>(key.size()));
        used += static_cast<std::size_t>(key.size());
        bool failed = false;
        bool alone = false;
        for (;;) {
            arena.Reserve(used, used + kChunk);
            const std::int64_t n = file.ReadFull(arena.Data() + used, kChecksumChunkSize);
            if (n < 0) {
                failed = true; // no checksum of half a file
                break;
            }
            used += static_cast<std::size_t>(n);
            if (n < kChecksumChunkSize) {
                break;
            }
            if (used - start > static_cast<std::size_t>(kChecksumInMemory)) {
                alone = true;
                break;
            }
        }
        if (failed) {
            used = start;
            continue;
        }
        checksums[owner] = QString(static_cast<qsizetype>(keys.size()) * 32, u' ');
        if (!alone) {
            // The bytes once; each further key path hashes them where they lie.
            const std::size_t contentAt = start + static_cast<std::size_t>(key.size());
            for (std::size_t k = 1; k < keys.size(); ++k) {
                Md5Context context{};
                Md5Init(context);
                Md5Update(context, keys[k].constData(), static_cast<std::uint32_t>(keys[k].size()));
                Md5Update(context, arena.Data() + contentAt,
                          static_cast<std::uint32_t>(used - contentAt));
                Md5Digest digest{};
                Md5Final(context, digest);
                put(owner, static_cast<qsizetype>(k), Md5ToHex(digest, text));
            }
            messages.push_back(
                {start, used - start, owner, 0, static_cast<std::size_t>(key.size())});
            continue;
        }
        // Too large to keep in the batch: alone, chunk by chunk.
        std::vector<Md5Digest> digests;
        const std::size_t contentAt = start + static_cast<std::size_t>(key.size());
        const bool read = HashAlone(file, keys, {arena.Data() + contentAt, used - contentAt},
                                    arena.Data() + start, keeper, owner, digests);
        used = start;
        if (!read) {
            checksums[owner].clear();
            continue;
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            put(owner, static_cast<qsizetype>(k), Md5ToHex(digests[k], text));
        }
    }
    hashMessages();
    arena.Trim();
    return checksums;
}

QString ChecksumText(Md5Context &context)
{
    Md5Digest digest{};
    Md5Final(context, digest);
    char text[33];
    return QString::fromLatin1(Md5ToHex(digest, text), 32);
}
