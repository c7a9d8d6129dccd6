#pragma once

#include <QIODevice>
#include <QString>

class QTextStream;

// The command's messages: every line written through it begins with `prefix` (the
// program's name, as command-line tools name themselves); a line rewritten after '\r'
// (the progress) too.
class CPrefixedLines : public QIODevice
{
public:
    CPrefixedLines(QTextStream &target, const QString &prefix);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QTextStream &m_target;
    QString m_prefix;
    bool m_bLineStart = true;
};
