/*
 * Turns a recording into the signed text that is stored, and reads that text back. Body writes the
 * header and file lines, Signed hashes them and appends a signature over context and hash, and
 * Parts cuts the result for the table. CReader goes the other way: Add rebuilds lines from the
 * parts and Line passes them through the stages magic, header, files, signature, while hashing the
 * same bytes Body wrote. File entries reach the callback before the signature is read, so they are
 * provisional until Finish succeeds and Verifies accepts the header's signer, BodyHash and
 * Signature.
 */
#include "signing/SignedRecord.h"

#include <QStringList>

#include <cstring>
#include <string_view>

namespace SignedRecord {
namespace {

constexpr char kMagic[] = "skriptablage-record 1";
// Before the hash the signature covers: a signature of ours means nothing elsewhere.
constexpr char kSignedContext[] = "skriptablage signed record 1\n";
constexpr QStringView kEnd = u"end";
constexpr QStringView kSignatureName = u"signature ";
// The header's lines, in their order.
constexpr std::array<QStringView, 8> kHeaderNames = {
    u"signer", u"sequence", u"previous", u"time", u"installation", u"recorder", u"unit", u"files"};

QByteArray Ascii(const QString &text)
{
    return text.toLatin1(); // only ASCII ever reaches here
}

QByteArray Md5Hex(const Md5Digest &digest)
{
    char text[33];
    return {Md5ToHex(digest, text), 32};
}

// Signed and Verifies both build their message here, so the two cannot drift apart: the context's
// 29 bytes, without its terminating null, then the 32 of the hash, 61 in all.
std::vector<std::uint8_t> SignedMessage(const RecordHash &hash)
{
    const std::string_view context(kSignedContext);
    std::vector<std::uint8_t> message(context.size() + hash.size());
    std::memcpy(message.data(), context.data(), context.size());
    std::memcpy(message.data() + context.size(), hash.data(), hash.size());
    return message;
}

// One spelling per number: "0" passes when `minimum` allows it, "07", "+7" and "-7" fail, and a
// number beyond 64 bits clears `ok`. `value` is written even when the result is false.
bool ParseNumber(QStringView text, std::int64_t &value, std::int64_t minimum)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    // Digits only: no sign, no blanks, no leading zero that a second writer could vary.
    return ok && !text.isEmpty() && text.front().isDigit() &&
           (text.size() == 1 || text.front() != u'0') && value >= minimum;
}

} // namespace

// The leading '=' keeps an empty value from being an empty field, and since blanks are escaped, a
// value fits into a line that is split at blanks: "a b" becomes "=a%0020b". Works by UTF-16 unit,
// so a surrogate pair takes two escapes.
QString Escape(QStringView value)
{
    QString out(u'=');
    out.reserve(value.size() + 1);
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        if (c > 0x20 && c < 0x7f && c != u'%') {
            out += ch;
        } else {
            // arg() replaces the "%1" and leaves the first '%' standing.
            out += QStringLiteral("%%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

bool Unescape(QStringView text, QString &value)
{
    value.clear();
    if (text.isEmpty() || text.front() != u'=') {
        return false;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            std::array<std::uint8_t, 2> unit{};
            // The four digits sit at i + 1 to i + 4, so "=%002" (size 5, i = 1) is refused.
            if (i + 4 >= text.size() || !BytesOfHex(text.mid(i + 1, 4), unit)) {
                return false;
            }
            // High byte first: "00e4" gives 0x00 and 0xe4, thus U+00E4.
            value += QChar(static_cast<char16_t>(unit[0] << 8 | unit[1]));
            i += 4;
        } else if (c > 0x20 && c < 0x7f) {
            value += text[i];
        } else {
            return false;
        }
    }
    return true;
}

// The count written is that of `files`; header.files is not looked at. The hash covers these exact
// bytes, so a change of order or spacing here needs the same change in CReader.
QByteArray Body(const SignedRecordHeader &header, const std::vector<SignedFileEntry> &files)
{
    QByteArray body;
    body.reserve(256 + static_cast<qsizetype>(files.size()) * 180);
    const auto line = [&body](QStringView name, const QByteArray &value) {
        body += name.toLatin1();
        body += ' ';
        body += value;
        body += '\n';
    };
    body += kMagic;
    body += '\n';
    line(kHeaderNames[0], Ascii(header.signer.Hex()));
    line(kHeaderNames[1], QByteArray::number(header.sequence));
    line(kHeaderNames[2], Ascii(HexOf(header.previous)));
    line(kHeaderNames[3], QByteArray::number(header.timeMs));
    line(kHeaderNames[4], Ascii(Escape(header.installation)));
    line(kHeaderNames[5], Ascii(Escape(header.recorder)));
    line(kHeaderNames[6], Ascii(Escape(header.unit)));
    line(kHeaderNames[7], QByteArray::number(static_cast<qint64>(files.size())));
    for (const SignedFileEntry &file : files) {
        // A file recorded as missing still gets five fields, as in "2 - - - =KEY", because
        // FileLine counts them.
        const bool recorded = file.status == 1;
        body += QByteArray::number(file.status);
        body += ' ';
        body += recorded ? Md5Hex(file.md5) : QByteArray("-");
        body += ' ';
        body += recorded ? Ascii(file.content.HexSha256()) : QByteArray("-");
        body += ' ';
        body +=
            recorded ? QByteArray::number(static_cast<qint64>(file.content.size)) : QByteArray("-");
        body += ' ';
        body += Ascii(Escape(file.key));
        body += '\n';
    }
    body += kEnd.toLatin1();
    body += '\n';
    return body;
}

// `body` must be without the signature line, or the result differs from the reader's BodyHash.
RecordHash Hash(const QByteArray &body)
{
    return ContentDigest::Of(body).sha256;
}

QByteArray Signed(const QByteArray &body, const CSigningKey &key)
{
    const Ed25519Signature signature = key.Sign(SignedMessage(Hash(body)));
    return body + kSignatureName.toLatin1() + Ascii(HexOf(signature)) + '\n';
}

bool Verifies(const CPublicKey &signer, const RecordHash &hash, const Ed25519Signature &signature)
{
    return signer.Verifies(SignedMessage(hash), signature);
}

// Cuts by length, not at line ends: 2500 bytes give parts of 1000, 1000 and 500, and Add joins the
// lines again.
QStringList Parts(const QByteArray &stored)
{
    QStringList parts;
    for (qsizetype at = 0; at < stored.size(); at += kPartChars) {
        parts.append(QString::fromLatin1(stored.mid(at, kPartChars)));
    }
    return parts;
}

// A part may end in the middle of a line; the rest waits in m_pending for the next call. After a
// problem further text is ignored, so the first one is what Finish reports.
void CReader::Add(QStringView text)
{
    while (!text.isEmpty() && m_problem.isEmpty()) {
        const qsizetype end = text.indexOf(u'\n');
        if (end < 0) {
            m_pending += text;
            if (m_pending.size() > 64 * 1024) {
                m_problem = QStringLiteral("eine Zeile ist länger als 64 KiB");
            }
            return;
        }
        m_pending += text.left(end);
        text = text.mid(end + 1);
        const QString line = std::move(m_pending);
        m_pending.clear();
        // Line may have set a more exact problem itself, which then stays.
        if (!Line(line) && m_problem.isEmpty()) {
            m_problem = QStringLiteral("unlesbare Zeile: %1").arg(line.left(80));
        }
    }
}

bool CReader::Line(QStringView line)
{
    // With printable ASCII alone, toLatin1 below loses nothing and the hash covers the text as
    // stored; a carriage return fails here too.
    for (const QChar ch : line) {
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7e) {
            return false;
        }
    }
    // Add has cut off the line end that Body wrote, so it goes back in for the hash. The "end"
    // line is still hashed, the signature line is not.
    if (m_stage != Stage::Signature && m_stage != Stage::Done) {
        const QByteArray bytes = line.toLatin1() + '\n';
        m_body.Add(bytes);
    }
    switch (m_stage) {
    case Stage::Magic:
        m_stage = Stage::Header;
        return line == QLatin1String(kMagic);
    case Stage::Header: {
        const qsizetype space = line.indexOf(u' ');
        // The name must be the one due at this position, so a missing, repeated or swapped header
        // line fails.
        if (space <= 0 || m_headerSeen >= static_cast<int>(kHeaderNames.size()) ||
            line.left(space) != kHeaderNames[static_cast<std::size_t>(m_headerSeen)]) {
            return false;
        }
        ++m_headerSeen;
        if (!HeaderLine(line.left(space), line.mid(space + 1))) {
            return false;
        }
        if (m_headerSeen == static_cast<int>(kHeaderNames.size())) {
            m_stage = Stage::Files;
        }
        return true;
    }
    case Stage::Files:
        if (line == kEnd) {
            // Catches lost or added lines: with 3 announced and 2 read the record is refused.
            if (m_filesRead != m_header.files) {
                m_problem = QStringLiteral("%1 Dateien angekündigt, %2 gelesen")
                                .arg(m_header.files)
                                .arg(m_filesRead);
                return false;
            }
            m_hash = m_body.Finish().sha256;
            m_stage = Stage::Signature;
            return true;
        }
        ++m_filesRead;
        return FileLine(line);
    case Stage::Signature:
        m_stage = Stage::Done;
        return line.startsWith(kSignatureName) &&
               BytesOfHex(line.mid(kSignatureName.size()), m_signature);
    case Stage::Done:
        return false; // nothing after the signature
    }
    return false;
}

// Line has already matched `name` with kHeaderNames, so what falls through to the end is "files";
// a new name needs its own branch before that.
bool CReader::HeaderLine(QStringView name, QStringView value)
{
    SignedRecordHeader &h = m_header;
    if (name == u"signer") {
        const std::optional<CPublicKey> key = CPublicKey::FromHex(value);
        h.signer = key.value_or(CPublicKey());
        return key.has_value();
    }
    if (name == u"sequence") {
        return ParseNumber(value, h.sequence, 1);
    }
    if (name == u"previous") {
        return BytesOfHex(value, h.previous);
    }
    if (name == u"time") {
        return ParseNumber(value, h.timeMs, 0);
    }
    if (name == u"installation") {
        return Unescape(value, h.installation);
    }
    if (name == u"recorder") {
        return Unescape(value, h.recorder);
    }
    if (name == u"unit") {
        return Unescape(value, h.unit);
    }
    return ParseNumber(value, h.files, 0);
}

// Escaped keys hold no blank, so a good line splits into exactly five fields; a doubled blank
// yields one more, empty, and fails the count.
bool CReader::FileLine(QStringView line)
{
    const QList<QStringView> fields = line.split(u' ');
    if (fields.size() != 5) {
        return false;
    }
    SignedFileEntry file;
    if (fields[0] == u"1") {
        file.status = 1;
        std::int64_t size = 0;
        if (!BytesOfHex(fields[1], file.md5) || !BytesOfHex(fields[2], file.content.sha256) ||
            !ParseNumber(fields[3], size, 0)) {
            return false;
        }
        file.content.size = size;
    } else if (fields[0] == u"2") {
        file.status = 2;
        if (fields[1] != u"-" || fields[2] != u"-" || fields[3] != u"-") {
            return false;
        }
    } else {
        return false;
    }
    if (!Unescape(fields[4], file.key)) {
        return false;
    }
    m_file(std::move(file));
    return true;
}

// Call it after the last part. An unended line is reported before an incomplete stage, and an
// earlier problem before both. True says the text is complete, not that the signature holds.
bool CReader::Finish(QString &problem)
{
    if (m_problem.isEmpty() && !m_pending.isEmpty()) {
        m_problem = QStringLiteral("die letzte Zeile endet nicht");
    }
    if (m_problem.isEmpty() && m_stage != Stage::Done) {
        m_problem = m_stage == Stage::Signature ? QStringLiteral("die Signatur fehlt")
                                                : QStringLiteral("der Datensatz ist unvollständig");
    }
    problem = m_problem;
    return m_problem.isEmpty();
}

} // namespace SignedRecord
