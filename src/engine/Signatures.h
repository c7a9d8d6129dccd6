#pragma once

#include "signing/Ed25519.h"
#include "signing/SignedBaseline.h"
#include "signing/SigningSetup.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class CDBNpp;

// A verified baseline, or why there is none.
struct BaselineLoad
{
    bool ok = false;
    QString failure; // why the statuses cannot rest on the signed records
    std::shared_ptr<const CSignedBaseline> baseline;
    QStringList notices; // to say once, failing nothing
};

// An installation's signatures: what this machine trusts, the baseline the trusted records
// give (read anew for a check, kept for the window while the table does not change) and
// the key this session's recordings sign with. Shared by the threads of a program.
class CSignatures
{
public:
    CSignatures() = default;
    explicit CSignatures(CSigningSetup setup) : m_setup(std::move(setup)) {}
    // Before any thread uses it: what this machine trusts, the cache emptied.
    void SetSetup(CSigningSetup setup);

    const CSigningSetup &Setup() const { return m_setup; }
    // Whether statuses rest on signed records.
    bool Active() const { return m_setup.Active(); }
    bool Required() const { return m_setup.Policy() == SignaturePolicy::Require; }

    // The baseline as `db` holds it now, its chains checked against this machine's marks,
    // which then move on to what was seen. `fresh`: read whole again; otherwise the last one
    // serves while the table's state is the same.
    BaselineLoad Baseline(CDBNpp &db, bool fresh = true);

    // The key of this login session; null for none.
    void SetSigningKey(std::shared_ptr<const CSigningKey> key);
    std::shared_ptr<const CSigningKey> SigningKey() const;

    // The key texts of `digests` among the stored records (for naming files that are gone).
    QStringList KeysOf(CDBNpp &db, const std::vector<CSignedBaseline::KeyDigest> &digests);

private:
    CSigningSetup m_setup;
    mutable std::mutex m_mutex;
    std::shared_ptr<const CSignedBaseline> m_cached; // under m_mutex
    QString m_cachedState;                           // under m_mutex
    std::shared_ptr<const CSigningKey> m_key;        // under m_mutex
};

// The message for a table of signed records that cannot be read.
QString SignatureTableProblem(const QString &diagnostics);
