// Prints the INI value (encrypted hex text) for a plain text, for administrators who
// prepare an INI file and for test fixtures.

#include "IniValueEncrypt.h"
#include "config/CodePage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace {

constexpr int kUsageError = 2;
constexpr qsizetype kKeyLength = 7;

// Returns the exit code so that main can write return Fail(...). The message goes to stderr, which
// keeps stdout for the value alone.
int Fail(const QString &message)
{
    QTextStream(stderr) << "skriptablage-inivalue: " << message << '\n';
    return kUsageError;
}

// size() counts UTF-16 units; with every unit below 0x80, toLatin1 in main turns them into exactly
// 7 key bytes without loss.
bool IsValidKey(const QString &key)
{
    return key.size() == kKeyLength &&
           std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// The first line of `path` ("-": standard input), or nullopt when it cannot be read.
std::optional<QString> FirstLine(const QString &path)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        return std::nullopt;
    }
    // readLine keeps the line ending, so both LF and CRLF are stripped here. An empty file yields
    // an empty string, not nullopt, and main then reports a missing key.
    return QString::fromUtf8(file.readLine()).remove(u'\n').remove(u'\r');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skriptablage-inivalue"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKRIPTABLAGE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the encrypted INI value of TEXT (Windows-1252)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // Never the key itself on the command line, where every user of the machine sees it.
    const QCommandLineOption keyOption(
        QStringLiteral("key-file"),
        QStringLiteral("First line: IniValueKey, 7 ASCII characters; - reads stdin "
                       "(default: $MORVELANE_INI_KEY)."),
        QStringLiteral("FILE"));
    parser.addOption(keyOption);
    parser.addPositionalArgument(
        QStringLiteral("TEXT"),
        QStringLiteral("Text to encrypt; - reads the first line of stdin."));

    // parse() leaves errors to the caller, so they exit with kUsageError; process() would exit by
    // itself with 1. Help and version therefore need handling by hand, before the argument count,
    // so that --help works without TEXT. showHelp and showVersion end the process.
    if (!parser.parse(QCoreApplication::arguments())) {
        return Fail(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        parser.showHelp(0);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        return Fail(QStringLiteral("expected exactly one TEXT argument (see --help)"));
    }
    // Each would take the first line of the same stream. Reading only the text from stdin works
    // when the key comes from a file or the environment.
    if (parser.value(keyOption) == u"-" && args.first() == u"-") {
        return Fail(QStringLiteral("the key and the text cannot both come from stdin"));
    }

    // The environment is only the default: --key-file replaces it even when the first line of the
    // file is empty, which then fails below instead of falling back.
    QString key = qEnvironmentVariable("MORVELANE_INI_KEY");
    if (parser.isSet(keyOption)) {
        const std::optional<QString> line = FirstLine(parser.value(keyOption));
        if (!line) {
            return Fail(QStringLiteral("cannot read the key from %1").arg(parser.value(keyOption)));
        }
        key = *line;
    }
    if (key.isEmpty()) {
        return Fail(QStringLiteral("no key: pass --key-file FILE or set MORVELANE_INI_KEY"));
    }
    if (!IsValidKey(key)) {
        return Fail(QStringLiteral("the key must be exactly %1 ASCII characters").arg(kKeyLength));
    }

    QString text = args.first();
    // A lone "-" is thus never encrypted as an argument; to encrypt that text, pipe it in.
    // readLine drops the line ending, so it does not become part of the value.
    if (text == u"-") {
        QTextStream in(stdin);
        text = in.readLine();
    }

    const QString value = EncryptValue(text, key.toLatin1(), CCodePage::Windows1252());
    QTextStream(stdout) << value << '\n';
    return 0;
}
