#pragma once

#include "checksum/ContentDigest.h"
#include "engine/EngineTypes.h"
#include "engine/TableRow.h"

#include <QString>

#include <cstdint>

class CSignedBaseline;
enum class SignaturePolicy;

// Why a file is not "Ok" (or "Ok" only with a warning), one row each: what the window's
// tooltip, the JSON, the journal and the watch say.
enum class StatusReason : std::uint8_t
{
    None,
    Changed,            // the bytes give another checksum than the row's
    Unreadable,         // the file could not be read
    RecordedMissing,    // the row says the file was missing when it was recorded
    NotSigned,          // no trusted signed record names the row
    RowNotAsSigned,     // the row differs from the newest signed record of its key
    ContentNotAsSigned, // the bytes differ from the signed ones although the MD5 is equal
    SignedButGone,      // signed as present, but file and row (or its mark) say otherwise
    TooLarge,           // larger than the setting MaxFileSize: not read
    ChangedDuringRead,  // its size or time changed while it was read
};

// The reason in words ("" for none).
QString ReasonText(StatusReason reason);

// A status with its reason.
struct Verdict
{
    int status = STATUS_NONE;
    StatusReason reason = StatusReason::None;
};

// What a recording's signed records say, for judging: the policy and the newest signed
// entries; `baseline` null when signatures do not count (off, or no trusted key).
struct SignedView
{
    const CSignedBaseline *baseline = nullptr;
    bool require = false; // a row without a signed record is "modifiziert", not a warning
};

// A file there with a row: "Ok" only when its bytes give the row's checksum of a row
// recorded as present and, where signatures count, the newest signed record of `key`
// names that checksum and these bytes (their SHA-256 and size). A row without a signed
// record is STATUS_UNSIGNED (a warning) unless signatures are required.
Verdict JudgeFile(int storedStatus, const CStoredChecksum &stored, QStringView computed,
                  const ContentDigest &content, QStringView key, const SignedView &signedView);
