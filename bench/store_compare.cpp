// The two ways considered for the version store, side by side on the same files: a SQLite
// file of zstd-compressed blobs (the store as built) and a bare git repository written
// through libgit2 (each file a zlib-compressed loose object, the tree one commit). Both
// single-threaded, both with their writes synced, the files read into memory first.
//   store_compare DIR OUT
// Prints the seconds and bytes of each and their ratios.

#include "versions/ContentCodec.h"
#include "versions/VersionStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <git2.h>
#include <vector>

namespace {

struct File
{
    QString path; // below DIR, with '/'
    QByteArray content;
};

// Adds up file lengths, not the disk blocks they occupy: a file of 100 bytes counts as 100. A
// folder that does not exist gives 0.
qint64 FolderBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        bytes += it.nextFileInfo().size();
    }
    return bytes;
}

// Returns the seconds taken, or -1 after printing the error. Opening the store and compressing are
// timed along with the writes; the store is destroyed only after the time has been read.
double IntoSqlite(const std::vector<File> &files, const QString &out)
{
    QElapsedTimer timer;
    timer.start();
    CVersionStore store;
    if (!store.Open(out, CVersionStore::Access::Write)) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Error()));
        return -1;
    }
    std::vector<NewVersion> batch;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const File &file : files) {
        // The checksum column only names the version here.
        batch.push_back({file.path, QString::number(batch.size()), QStringLiteral("bench"),
                         PackContent(file.content)});
        // Writes full batches of 1,000 and whatever remains at the last file: 2,500 files make
        // three Puts, of 1,000, 1,000 and 500. The address comparison finds the last file only
        // because the loop goes by reference. The checksum numbers start again at 0 with each
        // batch.
        if (batch.size() == 1000 || &file == &files.back()) {
            if (!store.Put(batch, now)) {
                std::fprintf(stderr, "%s\n", qPrintable(store.Error()));
                return -1;
            }
            batch.clear();
        }
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Returns seconds or -1, like IntoSqlite. Every file becomes a blob and an index entry, then the
// index becomes one tree and the tree one commit. The 1 passed to git_repository_init makes the
// repository bare.
double IntoGit(const std::vector<File> &files, const QString &out)
{
    QElapsedTimer timer;
    timer.start();
    git_repository *repo = nullptr;
    git_index *index = nullptr;
    if (git_repository_init(&repo, out.toUtf8().constData(), 1) != 0 ||
        git_index_new(&index) != 0) {
        std::fprintf(stderr, "git: %s\n", git_error_last()->message);
        return -1;
    }
    for (const File &file : files) {
        git_index_entry entry{};
        // entry.path only points into this array, so it has to live until git_index_add has
        // returned; a temporary would leave the pointer dangling.
        const QByteArray path = file.path.toUtf8();
        entry.path = path.constData();
        entry.mode = GIT_FILEMODE_BLOB;
        entry.file_size = static_cast<std::uint32_t>(file.content.size());
        // The blob has to come first, since writing it fills in entry.id, which the index entry
        // then refers to.
        if (git_blob_create_from_buffer(&entry.id, repo, file.content.constData(),
                                        static_cast<size_t>(file.content.size())) != 0 ||
            git_index_add(index, &entry) != 0) {
            std::fprintf(stderr, "git: %s\n", git_error_last()->message);
            return -1;
        }
    }
    git_oid tree_id;
    git_oid commit_id;
    git_tree *tree = nullptr;
    git_signature *author = nullptr;
    // Each call needs what the one before it produced, and && stops at the first failure. The
    // index belongs to no repository, so the call that writes the tree is told which one to use.
    // The commit has no parents, and updating HEAD makes it reachable.
    const bool ok = git_index_write_tree_to(&tree_id, index, repo) == 0 &&
                    git_tree_lookup(&tree, repo, &tree_id) == 0 &&
                    git_signature_now(&author, "bench", "bench@localhost") == 0 &&
                    git_commit_create(&commit_id, repo, "HEAD", author, author, nullptr,
                                      "Aufzeichnung", tree, 0, nullptr) == 0;
    // Printed before the cleanup, as later libgit2 calls may replace the last error.
    if (!ok) {
        std::fprintf(stderr, "git: %s\n", git_error_last()->message);
    }
    // After a failure above, author and tree may still be null, which these functions accept.
    git_signature_free(author);
    git_tree_free(tree);
    git_index_free(index);
    git_repository_free(repo);
    return ok ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR OUT\n", argv[0]);
        return 2;
    }
    // An absolute path without a trailing slash, which the cut below relies on: with root
    // /srv/www, the file /srv/www/a/b.php is stored as a/b.php.
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString out = QString::fromLocal8Bit(argv[2]);
    std::vector<File> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile in(path);
        // One unreadable file ends the run, so no figures are printed for only part of the files
        // found.
        if (!in.open(QIODevice::ReadOnly)) {
            return 1;
        }
        files.push_back({path.mid(root.size() + 1), in.readAll()});
    }
    // Has to come before any other libgit2 call, including the option set next.
    git_libgit2_init();
    // As the store commits, git's objects reach the disk before their names.
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // Deletes everything below OUT, so it must be a folder kept for this purpose. It must also lie
    // outside DIR, whose size is taken after both stores are written. Starting empty keeps earlier
    // runs out of the sizes.
    QDir(out).removeRecursively();
    const double sqlite = IntoSqlite(files, out + QStringLiteral("/sqlite"));
    const double git = IntoGit(files, out + QStringLiteral("/git"));
    git_libgit2_shutdown();
    // Both functions mark failure with a negative time and have already printed the reason.
    if (sqlite < 0 || git < 0) {
        return 1;
    }
    const qint64 tree = FolderBytes(root);
    const qint64 sqliteBytes = FolderBytes(out + QStringLiteral("/sqlite"));
    const qint64 gitBytes = FolderBytes(out + QStringLiteral("/git"));
    std::printf("%zu files, %lld bytes\n", files.size(), static_cast<long long>(tree));
    std::printf("sqlite+zstd: %.2f s, %lld bytes (%.2f of the tree)\n", sqlite,
                static_cast<long long>(sqliteBytes), static_cast<double>(sqliteBytes) / tree);
    std::printf("git (libgit2): %.2f s, %lld bytes (%.2f of the tree)\n", git,
                static_cast<long long>(gitBytes), static_cast<double>(gitBytes) / tree);
    // Values above 1 mean git took longer or needs more space: 3.00 s against 2.00 s prints as
    // 1.50.
    std::printf("git/sqlite: time %.2f, size %.2f\n", git / sqlite,
                static_cast<double>(gitBytes) / static_cast<double>(sqliteBytes));
    return 0;
}
