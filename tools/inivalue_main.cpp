// Prints the INI value (encrypted hex text) for a plain text, for administrators who
// prepare an INI file and for test fixtures.

#include "IniValueEncrypt.h"
#include "config/CodePage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr int kUsageError = 2;
constexpr qsizetype kKeyLength = 7;

int Fail(const QString &message)
{
    QTextStream(stderr) << "skriptablage-inivalue: " << message << '\n';
    return kUsageError;
}

bool IsValidKey(const QString &key)
{
    return key.size() == kKeyLength &&
           std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skriptablage-inivalue"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the encrypted INI value of TEXT (Windows-1252)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("IniValueKey, 7 ASCII characters (default: $MORVELANE_INI_KEY)."),
        QStringLiteral("KEY"));
    parser.addOption(keyOption);
    parser.addPositionalArgument(
        QStringLiteral("TEXT"),
        QStringLiteral("Text to encrypt; - reads the first line of stdin."));

    if (!parser.parse(QCoreApplication::arguments())) {
        return Fail(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        parser.showHelp(0);
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        return Fail(QStringLiteral("expected exactly one TEXT argument (see --help)"));
    }

    const QString key = parser.isSet(keyOption) ? parser.value(keyOption)
                                                : qEnvironmentVariable("MORVELANE_INI_KEY");
    if (key.isEmpty()) {
        return Fail(QStringLiteral("no key: pass --key KEY or set MORVELANE_INI_KEY"));
    }
    if (!IsValidKey(key)) {
        return Fail(QStringLiteral("the key must be exactly %1 ASCII characters").arg(kKeyLength));
    }

    QString text = args.first();
    if (text == u"-") {
        QTextStream in(stdin);
        text = in.readLine();
    }

    const QString value = EncryptValue(text, key.toLatin1(), CCodePage::Windows1252());
    QTextStream(stdout) << value << '\n';
    return 0;
}
