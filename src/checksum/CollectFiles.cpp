/*
 * Flattens a finished tree walk into a list of native paths and, when asked, reports what the walk
 * could not read.
 */
#include "checksum/CollectFiles.h"

#include "checksum/TreeWalk.h"
#include "config/NativeFs.h"
#include "config/Settings.h"

QString WalkFailureText(const WalkFailure &failure)
{
    return failure.reason.isEmpty() ? NativeFs::ErrorText(failure.error) : failure.reason;
}

void CollectFiles(const QString &directory, QStringList &files, std::vector<WalkFailure> *failures)
{
    CTreeWalk walk(Settings::LinkPathLimit(), false);
    walk.Walk(directory);
    files.reserve(files.size() + static_cast<qsizetype>(walk.Files().size()));
    for (const WalkedFile &file : walk.Files()) {
        files.append(walk.Path(file));
    }
    // Appended like the paths, so one vector can gather the failures of several calls.
    if (failures != nullptr) {
        failures->insert(failures->end(), walk.Failures().begin(), walk.Failures().end());
    }
}
