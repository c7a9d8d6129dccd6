#include "CheckCommand.h"
#include "Terminal.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skriptablage-check"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    // By descriptor and unbuffered: no stdio or Qt buffer keeps a copy of the password.
    QFile in;
    in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered);
    return RunCheckCommand(QCoreApplication::arguments(), out, err, &in, IsStderrTerminal());
}
