#pragma once

#include "signing/Ed25519.h"
#include "signing/SignedRecord.h"

#include <QString>

#include <map>
#include <optional>

// How far this machine has seen each signer's chain: the newest sequence and that record's
// hash. Kept outside the database, where the database's writers cannot reach; a chain
// that is shorter than this, or holds another record at that place, was put back or cut.
class CChainMarks
{
public:
    struct Mark
    {
        std::int64_t sequence = 0;
        RecordHash hash{};
        bool operator==(const Mark &) const = default;
    };

    enum class Load
    {
        Ok,      // also when there is no file yet: nothing seen
        Refused, // a file that may not be trusted or does not read: `problem` says why
    };
    // `path` "" keeps nothing.
    static Load FromFile(const QString &path, CChainMarks &marks, QString &problem);
    // Writes the marks whole; false with `problem`.
    bool Save(QString &problem) const;

    std::optional<Mark> Find(const CPublicKey &signer) const;
    // Takes `mark` for `signer` where it is further than what is kept; true when it was.
    bool Advance(const CPublicKey &signer, const Mark &mark);

    const QString &Path() const { return m_path; }

    static QByteArray Text(const std::map<CPublicKey, Mark> &marks);
    static bool Parse(const QByteArray &text, std::map<CPublicKey, Mark> &marks, QString &problem);

private:
    QString m_path;
    std::map<CPublicKey, Mark> m_marks;
};
