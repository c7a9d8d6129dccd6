#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Who last wrote a file below a folder: the program and its user, from fanotify's
// close-after-write events on the folder's mount, with the writer's process. Needs the
// privilege to watch a mount (root); without it, or elsewhere than Linux, Start() fails
// and nobody is named.
class CWriterTracker : public QObject
{
    Q_OBJECT
public:
    struct Writer
    {
        QString process; // the program's path
        QString user;    // its user's name, or the number when it has none
    };

    explicit CWriterTracker(QObject *parent = nullptr);
    ~CWriterTracker() override;
    CWriterTracker(const CWriterTracker &) = delete;
    CWriterTracker &operator=(const CWriterTracker &) = delete;
    CWriterTracker(CWriterTracker &&) = delete;
    CWriterTracker &operator=(CWriterTracker &&) = delete;

    // False, with `why`, when writers cannot be known here.
    bool Start(const QString &folder, QString &why);
    // The last writer of `path` seen, taken out; empty when none was seen.
    Writer Take(const QString &path);

private:
    void Read();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<QString, Writer> m_writers;
};
