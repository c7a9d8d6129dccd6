#include "checksum/FileChecksum.h"

#include "checksum/ContentKeeper.h"
#include "checksum/Md5.h"
#include "checksum/Md5Multi.h"
#include "config/CodePage.h"
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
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
    // A checksum of half a file, or of one that changed while it was read, would be recorded
    // or compared as if it were the file's.
    HashedFile hashed = HashFile(fullNativePath, installDir, codePage);
    return hashed.note == HashedFile::Note::None ? std::move(hashed.checksums) : QString();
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
// What a file is asked for ahead of its read: small scripts whole, of a big file its start
// only, so that it does not push the rest of the cache out.
constexpr std::int64_t kReadSoonBytes = std::int64_t{1} << 20;
// Files opened ahead of their reads at most: a batch of the check.
constexpr std::size_t kOpenAhead = 32;

// Reads at most what is left of the file's size when it was opened (`left`): a file that
// grows while it is read (appended to, or made larger with holes) is never read without end.
std::int64_t ReadBounded(CReadOnlyFile &file, char *buffer, std::int64_t size, std::int64_t &left)
{
    const std::int64_t n = file.ReadFull(buffer, std::min(size, left));
    if (n > 0) {
        left -= n;
    }
    return n;
}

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
bool HashAlone(CReadOnlyFile &file, std::int64_t &left, const std::vector<QByteArray> &keys,
               std::span<const char> head, char *chunk, IContentKeeper *keeper, qsizetype owner,
               std::vector<Md5Digest> &digests, std::optional<CContentHasher> &content)
{
    if (content) {
        content->Add(head);
    }
    std::vector<Md5Context> contexts(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        Md5Init(contexts[k]);
        Md5Update(contexts[k], keys[k].constData(), static_cast<std::uint32_t>(keys[k].size()));
        Md5Update(contexts[k], head.data(), static_cast<std::uint32_t>(head.size()));
    }
    CWholeContent whole(keeper != nullptr);
    whole.Add(head.data(), head.size());
    for (;;) {
        const std::int64_t n = ReadBounded(file, chunk, kChecksumChunkSize, left);
        if (n < 0) {
            return false;
        }
        for (Md5Context &context : contexts) {
            Md5Update(context, chunk, static_cast<std::uint32_t>(n));
        }
        if (content) {
            content->Add({chunk, static_cast<std::size_t>(n)});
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

namespace {

// The checksums of one call: small files side by side in the thread's arena, larger ones
// alone.
class CBatchHasher
{
public:
    CBatchHasher(qsizetype sources, IContentKeeper *keeper, bool withContent, std::int64_t maxBytes)
        : m_results(static_cast<std::size_t>(sources)), m_keeper(keeper),
          m_withContent(withContent), m_maxBytes(maxBytes), m_arena(t_arena)
    {
        m_messages.reserve(static_cast<std::size_t>(sources));
    }

    // Reads source `owner` from `file`, opened for it, and hashes it under each of `keys`.
    void Add(qsizetype owner, CReadOnlyFile &file, const std::vector<QByteArray> &keys)
    {
        HashedFile &noted = m_results[static_cast<std::size_t>(owner)];
        std::int64_t left = file.SizeAtOpen();
        if (left > m_maxBytes) {
            noted.note = HashedFile::Note::TooLarge; // not read: no checksum
            return;
        }
        Read(owner, file, keys, left);
        if (!noted.checksums.isEmpty() && file.ChangedSinceOpen()) {
            noted.note = HashedFile::Note::ChangedDuringRead;
        }
    }

    void Read(qsizetype owner, CReadOnlyFile &file, const std::vector<QByteArray> &keys,
              std::int64_t &left)
    {
        if (m_used >= kArenaBatch) {
            HashMessages();
        }
        const std::size_t start = m_used;
        const auto keySize = static_cast<std::size_t>(keys.front().size());
        m_arena.Reserve(m_used, m_used + keySize + kChunk);
        std::memcpy(m_arena.Data() + m_used, keys.front().constData(), keySize);
        m_used += keySize;
        const Outcome read = ReadIntoArena(file, start, left);
        if (read == Outcome::Failed) {
            m_used = start; // no checksum of half a file
            return;
        }
        HashedFile &result = m_results[static_cast<std::size_t>(owner)];
        result.checksums = QString(static_cast<qsizetype>(keys.size()) * 32, u' ');
        const std::span<const char> content(m_arena.Data() + start + keySize,
                                            m_used - start - keySize);
        if (read == Outcome::Whole) {
            // While its bytes are still in the cache from the read.
            if (m_withContent) {
                result.content = ContentDigest::Of(content);
            }
            // The bytes once; each further key path hashes them where they lie.
            for (std::size_t k = 1; k < keys.size(); ++k) {
                Put(owner, static_cast<qsizetype>(k), Digest(keys[k], content));
            }
            m_messages.push_back({start, m_used - start, owner, keySize});
            return;
        }
        // Too large to keep in the batch: alone, chunk by chunk.
        std::vector<Md5Digest> digests;
        std::optional<CContentHasher> hasher;
        if (m_withContent) {
            hasher.emplace();
        }
        const bool whole = HashAlone(file, left, keys, content, m_arena.Data() + start, m_keeper,
                                     owner, digests, hasher);
        m_used = start;
        if (!whole) {
            result = HashedFile();
            return;
        }
        if (hasher) {
            result.content = hasher->Finish();
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            Put(owner, static_cast<qsizetype>(k), digests[k]);
        }
    }

    std::vector<HashedFile> Finish()
    {
        HashMessages();
        m_arena.Trim();
        return std::move(m_results);
    }

private:
    enum class Outcome
    {
        Failed,
        Whole,   // the file lies whole in the arena
        TooLarge // more than kChecksumInMemory: the rest is still to read
    };
    struct Message
    {
        std::size_t offset;
        std::size_t size;
        qsizetype owner;
        std::size_t keySize;
    };

    Outcome ReadIntoArena(CReadOnlyFile &file, std::size_t start, std::int64_t &left)
    {
        for (;;) {
            m_arena.Reserve(m_used, m_used + kChunk);
            const std::int64_t n =
                ReadBounded(file, m_arena.Data() + m_used, kChecksumChunkSize, left);
            if (n < 0) {
                return Outcome::Failed;
            }
            m_used += static_cast<std::size_t>(n);
            if (n < kChecksumChunkSize) {
                return Outcome::Whole;
            }
            if (m_used - start > static_cast<std::size_t>(kChecksumInMemory)) {
                return Outcome::TooLarge;
            }
        }
    }

    static Md5Digest Digest(const QByteArray &key, std::span<const char> content)
    {
        Md5Context context{};
        Md5Init(context);
        Md5Update(context, key.constData(), static_cast<std::uint32_t>(key.size()));
        Md5Update(context, content.data(), static_cast<std::uint32_t>(content.size()));
        Md5Digest digest{};
        Md5Final(context, digest);
        return digest;
    }

    void Put(qsizetype owner, qsizetype key, const Md5Digest &digest)
    {
        char text[33];
        const char *hex = Md5ToHex(digest, text);
        QString &out = m_results[static_cast<std::size_t>(owner)].checksums;
        for (qsizetype c = 0; c < 32; ++c) {
            out[key * 32 + c] = QLatin1Char(hex[c]);
        }
    }

    // The messages of the batch side by side; the keeper is offered each file's bytes.
    void HashMessages()
    {
        std::vector<std::span<const std::uint8_t>> spans;
        spans.reserve(m_messages.size());
        for (const Message &message : m_messages) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as bytes
            spans.emplace_back(
                reinterpret_cast<const std::uint8_t *>(m_arena.Data() + message.offset),
                message.size);
        }
        std::vector<Md5Digest> digests(m_messages.size());
        Md5Many(spans, digests);
        for (std::size_t m = 0; m < digests.size(); ++m) {
            const Message &message = m_messages[m];
            Put(message.owner, 0, digests[m]);
            if (m_keeper != nullptr && m_keeper->Wants(message.owner, digests[m])) {
                m_keeper->Keep(message.owner, digests[m],
                               {m_arena.Data() + message.offset + message.keySize,
                                message.size - message.keySize});
            }
        }
        m_messages.clear();
        m_used = 0;
    }

    std::vector<HashedFile> m_results;
    IContentKeeper *m_keeper;
    bool m_withContent;
    std::int64_t m_maxBytes;
    CMessageArena &m_arena;
    std::vector<Message> m_messages;
    std::size_t m_used = 0;
};

// The folders of a batch's files held open one at a time: a file the walk saw as regular
// is opened by its name inside its folder, so the folder's path is looked up once for its
// files instead of once per file. It opens just as the whole path with the last name not
// followed would.
class CFolderOpener
{
public:
    bool Open(CReadOnlyFile &file, const QString &path)
    {
        qsizetype slash = path.size() - 1;
        while (slash > 0 && !PathForms::IsNativeSeparator(path[slash])) {
            --slash;
        }
        if (slash <= 0 || slash == path.size() - 1) {
            return file.Open(path, CReadOnlyFile::Links::NoFollow);
        }
        const QStringView folder = QStringView(path).left(slash);
        if (!m_open || folder != m_folder.Path()) {
            m_folder = CDirectoryHandle::Open(folder.toString());
            m_open = true;
        }
        if (!m_folder.IsOpen()) {
            // Whatever kept the folder from opening, the file's own open says it.
            return file.Open(path, CReadOnlyFile::Links::NoFollow);
        }
        return file.OpenIn(m_folder, path.sliced(slash + 1));
    }

private:
    CDirectoryHandle m_folder;
    bool m_open = false;
};

// Opens the group of sources from `begin` into `files`, as many as `files` holds. Unless the
// system says that the group's first and last files are in memory (a warm cache: two
// questions a group instead of a request a file), each is asked for before any is read,
// so that a cold disk fetches the whole group at once (2.3 times as fast here).
std::array<bool, kOpenAhead> OpenGroup(const std::vector<ChecksumSource> &sources,
                                       std::size_t begin, std::deque<CReadOnlyFile> &files,
                                       CFolderOpener &folders)
{
    std::array<bool, kOpenAhead> opened{};
    const CReadOnlyFile *first = nullptr;
    const CReadOnlyFile *last = nullptr;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const ChecksumSource &source = sources[begin + f];
        opened[f] = source.regular ? folders.Open(files[f], source.path)
                                   : files[f].Open(source.path, CReadOnlyFile::Links::Follow);
        if (opened[f]) {
            first = first != nullptr ? first : &files[f];
            last = &files[f];
        }
    }
    const auto inMemory = [](const CReadOnlyFile *file) {
        return file->InMemory() == CReadOnlyFile::Cache::All;
    };
    if (first == nullptr || (inMemory(first) && (last == first || inMemory(last)))) {
        return opened;
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (opened[f]) {
            files[f].ReadSoon(kReadSoonBytes);
        }
    }
    return opened;
}

} // namespace

QStringList FileChecksums(const std::vector<ChecksumSource> &sources, const QString &installDir,
                          const CCodePage &codePage, IContentKeeper *keeper)
{
    QStringList checksums;
    checksums.reserve(static_cast<qsizetype>(sources.size()));
    for (HashedFile &file : HashFiles(sources, installDir, codePage, keeper, false)) {
        checksums.append(std::move(file.checksums));
    }
    return checksums;
}

HashedFile HashFile(const QString &fullNativePath, const QString &installDir,
                    const CCodePage &codePage, std::int64_t maxBytes)
{
    std::vector<HashedFile> files =
        HashFiles({{fullNativePath, false, {}}}, installDir, codePage, nullptr, true, maxBytes);
    return std::move(files.front());
}

std::vector<HashedFile> HashFiles(const std::vector<ChecksumSource> &sources,
                                  const QString &installDir, const CCodePage &codePage,
                                  IContentKeeper *keeper, bool withContent, std::int64_t maxBytes)
{
    CBatchHasher hasher(static_cast<qsizetype>(sources.size()), keeper, withContent, maxBytes);
    CFolderOpener folders;
    // A group's files are opened (and on a cold disk asked for) before any is read. A group
    // is small enough that open files never run short.
    std::vector<QByteArray> keys;
    for (std::size_t begin = 0; begin < sources.size(); begin += kOpenAhead) {
        const std::size_t end = std::min(sources.size(), begin + kOpenAhead);
        std::deque<CReadOnlyFile> files(end - begin);
        const std::array<bool, kOpenAhead> opened = OpenGroup(sources, begin, files, folders);
        for (std::size_t s = begin; s < end; ++s) {
            if (!opened[s - begin]) {
                continue; // stays ""
            }
            const ChecksumSource &source = sources[s];
            keys.clear();
            if (source.keyPaths.isEmpty()) {
                keys.push_back(ChecksumKeyBytes(source.path, installDir, codePage));
            }
            for (const QString &keyPath : source.keyPaths) {
                keys.push_back(ChecksumKeyBytes(keyPath, installDir, codePage));
            }
            hasher.Add(static_cast<qsizetype>(s), files[s - begin], keys);
            files[s - begin].Close();
        }
    }
    return hasher.Finish();
}

namespace {

// The value of an ASCII hex digit (an upper-case one only if `eitherCase`), or -1.
int HexValue(QChar ch, bool eitherCase)
{
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (eitherCase && c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

} // namespace

bool ChecksumBytes(QStringView text, std::array<std::uint8_t, 16> &bytes, bool eitherCase)
{
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[static_cast<qsizetype>(2 * i)], eitherCase);
        const int low = HexValue(text[static_cast<qsizetype>(2 * i + 1)], eitherCase);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

QString ChecksumText(Md5Context &context)
{
    Md5Digest digest{};
    Md5Final(context, digest);
    char text[33];
    return QString::fromLatin1(Md5ToHex(digest, text), 32);
}
