#pragma once

#include "checksum/ContentKeeper.h"
#include "versions/VersionStore.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CKADPath;

// Where recordings keep the recorded contents of the files.
struct CVersionSettings
{
    QString directory; // "": none
    QString problem;   // why none is kept though the installation has a store
    int days = 365;
    std::int64_t maxBytes = std::int64_t{2048} << 20;

    // From the settings: the default folder beside the web folder, never one below it.
    static CVersionSettings For(const CKADPath &path);
};

// A recording's side of the store: opens its own, takes the bytes of files whose version
// it lacks while they are hashed, and writes the versions of the rows the database has
// committed.
class CVersionKeeping
{
public:
    // `settings` null or without a folder: keeps nothing, says nothing. `keys`: the run's
    // files' keys, file `index` at its index.
    CVersionKeeping(const CVersionSettings *settings, QString user, const QStringList &keys);

    bool Active() const { return m_active; }
    // Takes only the files for which `accept` holds (called on the hashing threads).
    void AcceptOnly(std::function<bool(std::int64_t index, const Md5Digest &checksum)> accept)
    {
        m_accept = std::move(accept);
    }
    // The keeper for one batch of hashed files: source `s` of the batch is file
    // `indexOf[s]` of the run.
    class CBatch final : public IContentKeeper
    {
    public:
        CBatch(CVersionKeeping &keeping, std::vector<std::int64_t> indexOf)
            : m_keeping(keeping), m_indexOf(std::move(indexOf))
        {}
        bool Wants(qsizetype source, const Md5Digest &checksum) override;
        void Keep(qsizetype source, const Md5Digest &checksum,
                  std::span<const char> content) override;

    private:
        CVersionKeeping &m_keeping;
        std::vector<std::int64_t> m_indexOf;
    };

    // File `index` was not hashed by the run but written by a copy, which hashed and packed
    // its bytes (`content`: none when it could not keep them): taken when its version is
    // wanted.
    void Offer(std::int64_t index, const QString &checksum,
               const std::optional<PackedContent> &content);
    // File `index` of the run was written as `key` with `checksum`: its bytes, if taken,
    // wait for the commit.
    void Written(std::int64_t index, const QString &file, const QString &key,
                 const QString &checksum, const QString &user = {});
    // The database committed these files' rows: their versions are stored.
    void Committed(const QStringList &files);
    // Ends the run: prunes the store. Files whose version could not be kept, and why.
    void Finish(QStringList &notKept, QString &problem);

private:
    struct Taken
    {
        bool wanted = false;
        std::optional<PackedContent> content;
    };

    // Not kept yet as its key's newest, and accepted.
    bool Wanted(std::int64_t index, const Md5Digest &checksum) const;

    bool m_active = false;
    CVersionStore m_store;
    const CVersionSettings *m_settings;
    QString m_user;
    std::vector<KnownVersion> m_known;
    std::function<bool(std::int64_t, const Md5Digest &)> m_accept;
    std::vector<Taken> m_taken;           // by file index; each written by one hashing thread
    QHash<QString, NewVersion> m_pending; // written, not yet committed
    QStringList m_notKept;
    QString m_problem;
};
