/*
 * Works out from the settings how much signatures count, which keys are trusted and where chain
 * marks are kept. Load reads the policy first, then fills in both paths, then reads the keys, so
 * even with signatures off the paths are known. UnsignedNotice rests on what Load or Set left
 * behind, including m_policySet, which tells a chosen policy from the default.
 */
#include "signing/SigningSetup.h"

#include "config/Settings.h"
#include "signing/ProtectedFile.h"

#include <QDir>
#include <QStandardPaths>

QString CSigningSetup::PolicyName(SignaturePolicy policy)
{
    switch (policy) {
    case SignaturePolicy::Off:
        return QStringLiteral("off");
    case SignaturePolicy::Warn:
        return QStringLiteral("warn");
    case SignaturePolicy::Require:
        return QStringLiteral("require");
    }
    return {};
}

QString CSigningSetup::DefaultTrustedKeysPath()
{
    return QStringLiteral("/etc/skriptablage/trusted-keys");
}

QString CSigningSetup::DefaultMarksPath()
{
    // A unit's own state folder: the nightly check's user exists only while it runs.
    if (const QString state = qEnvironmentVariable("STATE_DIRECTORY"); !state.isEmpty()) {
        // The variable may list several folders separated by colons, and the first counts:
        // "/run/a:/run/b" gives "/run/a/chain-marks".
        return state.section(u':', 0, 0) + QStringLiteral("/chain-marks");
    }
    if (ProtectedFile::RunsAsRoot()) {
        return QStringLiteral("/var/lib/skriptablage-signatures/chain-marks");
    }
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Empty counts as unset, and then the usual ~/.local/state is taken.
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/skriptablage/chain-marks");
}

bool CSigningSetup::Load(QString &problem)
{
    const QString policy = Settings::Signatures();
    m_policySet = !policy.isEmpty();
    if (policy == u"off") {
        m_policy = SignaturePolicy::Off;
    } else if (policy == u"require") {
        m_policy = SignaturePolicy::Require;
    } else if (policy.isEmpty() || policy == u"warn") {
        m_policy = SignaturePolicy::Warn;
    } else {
        problem = QStringLiteral("Die Einstellung \"Signatures\" ist \"%1\"; erlaubt sind off, "
                                 "warn und require.")
                      .arg(policy);
        return false;
    }
    m_trustedPath = Settings::TrustedKeys();
    if (m_trustedPath.isEmpty()) {
        m_trustedPath = DefaultTrustedKeysPath();
    }
    m_marksPath = Settings::ChainMarks();
    if (m_marksPath.isEmpty()) {
        m_marksPath = DefaultMarksPath();
    }
    if (m_policy == SignaturePolicy::Off) {
        return true; // nothing of it is read
    }
    switch (CTrustedKeys::FromFile(m_trustedPath, m_trusted, problem)) {
    case CTrustedKeys::Load::Refused:
        return false;
    // A missing key file is not an error in itself: m_trusted stays empty, so Warn goes on with
    // Active() false, while Require fails in the check below.
    case CTrustedKeys::Load::Missing:
    case CTrustedKeys::Load::Ok:
        break;
    }
    if (m_policy == SignaturePolicy::Require && m_trusted.Empty()) {
        problem = QStringLiteral("Die Einstellung \"Signatures\" verlangt signierte Prüfsummen, "
                                 "aber %1 nennt keinen vertrauten Schlüssel.")
                      .arg(m_trustedPath);
        return false;
    }
    return true;
}

// Counts as a chosen policy, so Off set here silences UnsignedNotice. m_trustedPath keeps its
// former value.
void CSigningSetup::Set(SignaturePolicy policy, CTrustedKeys trusted, QString marksPath)
{
    m_policy = policy;
    m_policySet = true;
    m_trusted = std::move(trusted);
    m_marksPath = std::move(marksPath);
}

QString CSigningSetup::UnsignedNotice() const
{
    if (Active()) {
        return {};
    }
    if (m_policy == SignaturePolicy::Off && m_policySet) {
        return {}; // an administrator's choice, said once where it was made
    }
    return QStringLiteral("Hinweis: Die Prüfsummen sind nicht signiert (kein vertrauter Schlüssel "
                          "in %1); wer die Datenbank schreiben kann, kann sie fälschen.")
        .arg(m_trustedPath);
}
