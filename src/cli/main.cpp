#include "cli/CheckCommand.h"
#include "cli/Terminal.h"
#include "config/PathForms.h"
#include "config/QtTranslation.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skriptablage-check"));
    // The messages are German: so are the command-line parser's.
    InstallGermanQtTexts();

    QTextStream out(stdout);
    QTextStream err(stderr);
    // By descriptor and unbuffered: no stdio or Qt buffer keeps a copy of the password.
    QFile in;
    in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered);
#ifdef Q_OS_WIN
    const QStringList arguments = QCoreApplication::arguments();
#else
    // The arguments by their bytes: a directory whose name is not UTF-8 stays itself.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(PathForms::FromNativeBytes(argv[i]));
    }
#endif
    return RunCheckCommand(arguments, out, err, &in, IsStderrTerminal());
}
