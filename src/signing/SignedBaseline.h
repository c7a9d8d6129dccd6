#pragma once

#include "checksum/ContentDigest.h"
#include "checksum/Md5.h"
#include "signing/ChainMarks.h"
#include "signing/Ed25519.h"
#include "signing/SignedRecord.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

class CTrustedKeys;

// One stored part of a signed record, as the table gives it.
struct SignaturePart
{
    QString signer;            // the signer's key, 64 hex digits
    std::int64_t sequence = 0; // the record's place in its signer's chain
    std::int64_t part = 0;     // the part's place in the record, from 0
    QString text;
};

// What the trusted signed records say each key's file is: the newest record of its key
// among all trusted signers, each signer's chain whole and no shorter than this machine
// saw it. A big tree's entries are kept compact: a key by a digest of it.
class CSignedBaseline
{
public:
    // 96 bits of the key's SHA-256: two keys of a tree never share it, and no name can be
    // made to share one.
    using KeyDigest = std::array<std::uint8_t, 12>;
    // The first bytes of the signed MD5: enough to tell a forged row from an MD5 twin. Whether
    // a file is "Ok" never rests on them: its bytes' SHA-256 must be the signed one, and its
    // row's MD5 the one of its key and bytes.
    using Md5Head = std::array<std::uint8_t, 4>;
    static KeyDigest DigestOfKey(QStringView key);

    struct Record
    {
        CPublicKey signer;
        std::int64_t sequence = 0;
        std::int64_t timeMs = 0;
        QString recorder;
        QString unit;
        QString installation;
    };
    struct File
    {
        KeyDigest key{};
        Md5Head md5{};
        ContentDigest::Sha256 sha256{};
        std::int64_t size = 0;
        std::uint32_t record = 0; // into Records()
        std::uint8_t status = 0;  // 1 recorded, 2 recorded as missing
    };

    // In blocks: a big baseline is never held twice while it grows or is sorted.
    using FileList = std::deque<File>;

    static_assert(sizeof(File) <= 64, "a big tree's baseline is kept compact");

    // The newest signed entry of `key`, or null; `index`, when given, receives its place in
    // Files().
    const File *Find(QStringView key, std::size_t *index = nullptr) const;
    const Record &RecordOf(const File &file) const { return m_records[file.record]; }
    const std::vector<Record> &Records() const { return m_records; }
    // The newest entry of every key, in no particular order.
    const FileList &Files() const { return m_files; }
    // Things to know that fail nothing: records of unknown or revoked keys, left aside.
    const QStringList &Notices() const { return m_notices; }

private:
    friend class CSignedBaselineBuilder;
    bool Newer(const File &a, const File &b) const;

    std::vector<Record> m_records;
    FileList m_files; // sorted by key once built
    QStringList m_notices;
};

// Reads the parts of the table in order (by signer, sequence, part) into a baseline.
class CSignedBaselineBuilder
{
public:
    CSignedBaselineBuilder(const CTrustedKeys &trusted, const CChainMarks &marks);
    void Add(SignaturePart &&part);
    // False, with why in `failure` (naming the signer), when a trusted signer's chain is
    // not whole, a record of it does not verify or reads wrong, or a chain is shorter
    // than, or differs from, what `marks` saw. `heads` receives each trusted signer's
    // newest record.
    bool Finish(CSignedBaseline &baseline, std::map<CPublicKey, CChainMarks::Mark> &heads,
                QString &failure);

private:
    void EndRecord();
    void EndSigner();
    void Fail(const QString &failure);
    void Compact();
    QString Name(const CPublicKey &key) const;

    const CTrustedKeys &m_trusted;
    const CChainMarks &m_marks;
    CSignedBaseline m_baseline;
    std::map<CPublicKey, CChainMarks::Mark> m_heads;
    QString m_failure;
    // The record being read.
    QString m_signerText;
    std::int64_t m_sequence = 0;
    std::int64_t m_nextPart = 0;
    bool m_reading = false;
    bool m_trustedSigner = false;
    std::optional<SignedRecord::CReader> m_reader;
    // The signer whose chain is being followed.
    std::optional<CPublicKey> m_signer;
    std::int64_t m_lastSequence = 0;
    RecordHash m_lastHash{};
    std::optional<RecordHash> m_markedHash; // the hash seen at the mark's place
    std::map<QString, int> m_ignored;       // records of unknown keys, by signer text
    std::map<QString, int> m_revoked;
    std::size_t m_compactedSize = 0;
};
