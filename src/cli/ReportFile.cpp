/*
 * Delivers a finished report either to the given stream or to a path. For a path, the kind of the
 * target decides the way: devices, pipes and sockets are written directly, directories are
 * refused, and everything else goes through an atomic replacement. The path branches leave their
 * result in one flag and one error number, from which the message for the user is built at the
 * end.
 */
#include "cli/ReportFile.h"

#include "config/AtomicFile.h"
#include "config/NativeFs.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cerrno>

namespace {

// A device, pipe or socket named by --output: written, never replaced by a file.
bool WriteInPlace(const QString &path, const QByteArray &bytes, int &error)
{
    QFile device(path);
    // ExistingOnly keeps a regular file from being created should the device have gone since it
    // was looked at.
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::ExistingOnly)) {
        error = ENXIO;
        return false;
    }
    if (device.write(bytes) != bytes.size() || !device.flush()) {
        error = EIO;
        return false;
    }
    return true;
}

} // namespace

bool WriteReportTo(const QString &output, const QString &text, QTextStream &out, QString &problem,
                   const std::function<QString(const QString &)> &shown)
{
    if (output.isEmpty() || output == u"-") {
        out << text << Qt::flush;
        // A stream's status keeps its first error, so a write that failed earlier on `out` also
        // makes this report fail.
        if (out.status() == QTextStream::Ok) {
            return true;
        }
        problem = QStringLiteral("Die Standardausgabe kann nicht geschrieben werden.");
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    int error = 0;
    const NativeFs::Info target = NativeFs::Stat(output);
    bool written = false;
    if (target.kind == NativeFs::Kind::Special && target.error == 0) {
        written = WriteInPlace(output, bytes, error);
    } else if (target.kind == NativeFs::Kind::Special) {
        error = target.error; // a link that leads nowhere: there is no file to replace
    } else if (target.kind == NativeFs::Kind::Directory) {
        error = EISDIR;
    } else {
        // The link's target, replaced in its own folder: the link stays.
        const QString file =
            target.isLink ? NativeFs::CanonicalPath(output) : NativeFs::AbsolutePath(output);
        CAtomicFile atomic;
        // Each step runs only after the one before succeeded: a failed write never reaches the
        // commit, and `error` belongs to the step that failed.
        written = !file.isEmpty() && atomic.Open(file, &error) &&
                  atomic.Write(bytes.constData(), bytes.size(), &error) &&
                  atomic.Commit(QDateTime::currentMSecsSinceEpoch(), &error);
    }
    if (!written) {
        problem = QStringLiteral("%1 kann nicht geschrieben werden: %2")
                      .arg(shown(output), NativeFs::ErrorText(error));
    }
    return written;
}
