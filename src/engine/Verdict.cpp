/*
 * Judges a file that has a stored row and puts the reason for a judgement into words. JudgeFile is
 * a ladder in which the first failed test decides: first the row against the bytes read, then,
 * only with a signed baseline, row and bytes against the signed entry of the key. The order is
 * part of the result, since it picks the reason told when several tests would fail.
 */
#include "engine/Verdict.h"

#include "db/CDBNpp.h"
#include "signing/SignedBaseline.h"

#include <array>

namespace {

struct ReasonRow
{
    StatusReason reason;
    const char16_t *text;
};

// Looked up by value, so the order of rows is free. A new StatusReason needs a row here and a
// higher count; without a row ReasonText gives an empty text for it.
constexpr std::array<ReasonRow, 10> kReasons = {{
    {StatusReason::None, u""},
    {StatusReason::Changed, u"Inhalt weicht von der aufgezeichneten Prüfsumme ab"},
    {StatusReason::Unreadable, u"Datei nicht lesbar"},
    {StatusReason::RecordedMissing, u"als fehlend aufgezeichnet"},
    {StatusReason::NotSigned, u"Prüfsumme nicht signiert"},
    {StatusReason::RowNotAsSigned, u"Prüfsumme weicht vom signierten Datensatz ab"},
    {StatusReason::ContentNotAsSigned,
     u"Inhalt weicht vom signierten ab, obwohl die MD5 gleich ist"},
    {StatusReason::SignedButGone, u"signiert vorhanden, aber ohne gültige Zeile"},
    {StatusReason::TooLarge, u"zu groß zum Prüfen (Einstellung MaxFileSize)"},
    {StatusReason::ChangedDuringRead, u"während des Lesens verändert"},
}};

} // namespace

QString ReasonText(StatusReason reason)
{
    for (const ReasonRow &row : kReasons) {
        if (row.reason == reason) {
            return QString::fromUtf16(row.text);
        }
    }
    return {};
}

Verdict JudgeFile(int storedStatus, const CStoredChecksum &stored, QStringView computed,
                  const ContentDigest &content, QStringView key, const SignedView &signedView)
{
    // An empty text means the file could not be read; it matches nothing.
    if (computed.isEmpty()) {
        return {STATUS_MODIFIED, StatusReason::Unreadable};
    }
    if (storedStatus != CHKSTA_RECORDED) {
        return {STATUS_MODIFIED, StatusReason::RecordedMissing};
    }
    if (!stored.Matches(computed)) {
        return {STATUS_MODIFIED, StatusReason::Changed};
    }
    if (signedView.baseline == nullptr) {
        return {STATUS_OK, StatusReason::None};
    }
    const CSignedBaseline::File *signedFile = signedView.baseline->Find(key);
    // The reason is the same either way, only the status differs: with `require` set the file
    // counts as modified, otherwise it is a warning.
    if (signedFile == nullptr) {
        return {signedView.require ? STATUS_MODIFIED : STATUS_UNSIGNED, StatusReason::NotSigned};
    }
    // The signed MD5 need only be the beginning of the stored checksum.
    if (signedFile->status != CHKSTA_RECORDED || !stored.StartsWith(signedFile->md5)) {
        return {STATUS_MODIFIED, StatusReason::RowNotAsSigned};
    }
    // The MD5 may be a crafted twin's: the bytes themselves must be the signed ones.
    if (!content.Known() || content.sha256 != signedFile->sha256 ||
        content.size != signedFile->size) {
        // A digest that is not known ends here too, so equal MD5s alone never give STATUS_OK under
        // a baseline that names the key.
        return {STATUS_MODIFIED, StatusReason::ContentNotAsSigned};
    }
    return {STATUS_OK, StatusReason::None};
}
