#pragma once

#include "checksum/ContentDigest.h"
#include "checksum/Md5.h"
#include "signing/Ed25519.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

using RecordHash = std::array<std::uint8_t, 32>;

// One file of a signed record: what a recording committed for its key.
struct SignedFileEntry
{
    QString key;           // as the checksum table's CHKPRG
    int status = 1;        // 1 recorded, 2 recorded as missing
    Md5Digest md5{};       // the checksum as stored (recorded files only)
    ContentDigest content; // the bytes that gave it (recorded files only)
};

// What a record says of itself.
struct SignedRecordHeader
{
    CPublicKey signer;
    std::int64_t sequence = 0; // 1 for a signer's first record
    RecordHash previous{};     // the hash of the signer's record before (zeros for the first)
    std::int64_t timeMs = 0;   // when it was signed, UTC
    QString installation;      // where it was recorded: host and directory
    QString recorder;          // the user ID that recorded
    QString unit;              // what recorded: tree, files, transfer, restore, ...
    std::int64_t files = 0;    // entries that follow
};

// A record as text: a header of "name value" lines, a line per file, "end", then the
// signature of the text before it. Values are ASCII; every other character (and '%') is
// written as %XXXX, so any key comes back exactly as it was.
namespace SignedRecord {

QByteArray Body(const SignedRecordHeader &header, const std::vector<SignedFileEntry> &files);
// What chains the records and what the signature covers: SHA-256 of the body.
RecordHash Hash(const QByteArray &body);
// The body followed by its signature line, as stored.
QByteArray Signed(const QByteArray &body, const CSigningKey &key);
// Whether `signature` is `signer`'s over the record of `hash`.
bool Verifies(const CPublicKey &signer, const RecordHash &hash, const Ed25519Signature &signature);

// Splits a stored record into the table's parts (ASCII, at most kPartChars each).
inline constexpr qsizetype kPartChars = 1000;
QStringList Parts(const QByteArray &stored);

QString Escape(QStringView value);
// False for a text that is not an escaped value.
bool Unescape(QStringView text, QString &value);

// Reads a stored record as its parts arrive: the header, each file as it is read (handed
// to `file`), the body's hash, the signature. Keeps no more than a line.
class CReader
{
public:
    explicit CReader(std::function<void(SignedFileEntry &&)> file) : m_file(std::move(file)) {}
    void Add(QStringView text);
    // After the last part: false, with `problem`, when the record does not read whole.
    bool Finish(QString &problem);

    const SignedRecordHeader &Header() const { return m_header; }
    const RecordHash &BodyHash() const { return m_hash; }
    const Ed25519Signature &Signature() const { return m_signature; }

private:
    bool Line(QStringView line);
    bool HeaderLine(QStringView name, QStringView value);
    bool FileLine(QStringView line);

    std::function<void(SignedFileEntry &&)> m_file;
    QString m_pending; // a line not yet ended
    enum class Stage
    {
        Magic,
        Header,
        Files,
        Signature,
        Done,
    } m_stage = Stage::Magic;
    int m_headerSeen = 0;
    std::int64_t m_filesRead = 0;
    SignedRecordHeader m_header;
    CContentHasher m_body;
    RecordHash m_hash{};
    Ed25519Signature m_signature{};
    QString m_problem;
};

} // namespace SignedRecord
