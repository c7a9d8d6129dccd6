#pragma once

#include "signing/ChainMarks.h"
#include "signing/TrustedKeys.h"

#include <QString>

// How signatures count (setting "Signatures").
enum class SignaturePolicy
{
    Off,     // the rows alone decide, as without signatures
    Warn,    // a row without a signed record is named as a warning
    Require, // a row without a signed record is "modifiziert"
};

// What this machine trusts and remembers: the trusted keys, the policy and where the
// chain marks are kept. Read once per program run from the settings.
class CSigningSetup
{
public:
    // From the settings "Signatures", "TrustedKeys" and "ChainMarks". False, with
    // `problem`, when a file that trust rests on may not be trusted, or the policy asks
    // for signatures that no trusted key can give.
    bool Load(QString &problem);
    // For tests and tools: this policy and these keys.
    void Set(SignaturePolicy policy, CTrustedKeys trusted, QString marksPath);

    SignaturePolicy Policy() const { return m_policy; }
    // Whether statuses rest on signed records: a policy other than off, with trusted keys.
    bool Active() const { return m_policy != SignaturePolicy::Off && !m_trusted.Empty(); }
    const CTrustedKeys &Trusted() const { return m_trusted; }
    const QString &TrustedKeysPath() const { return m_trustedPath; }
    const QString &MarksPath() const { return m_marksPath; }
    // The once-a-run line for a baseline that is not signed for want of a trusted key; ""
    // when it is, or when signatures were switched off on purpose.
    QString UnsignedNotice() const;

    // The policy's word in the settings and in reports.
    static QString PolicyName(SignaturePolicy policy);
    static QString DefaultTrustedKeysPath();
    // Where this process keeps its marks: systemd's state folder of the unit, else root's
    // folder, else the user's state folder.
    static QString DefaultMarksPath();

private:
    SignaturePolicy m_policy = SignaturePolicy::Off;
    bool m_policySet = false; // named in the settings, not taken by default
    CTrustedKeys m_trusted;
    QString m_trustedPath;
    QString m_marksPath;
};
