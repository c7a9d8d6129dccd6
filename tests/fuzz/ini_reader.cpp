// The reader of MORVELANE.INI on any file: every value it returns is the rest of a line
// that names the key, and its decryption stays within the value.
#include "FuzzCheck.h"
#include "config/CKADIni.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray Upper(QByteArray bytes)
{
    for (char &ch : bytes) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 0x20);
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/skriptablage-fuzz-XXXXXX.INI"));
    if (!file.isOpen() && !file.open()) {
        std::abort();
    }
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    file.resize(0);
    file.seek(0);
    file.write(input);
    file.flush();

    CKADIni ini;
    FUZZ_CHECK(ini.SetFile(file.fileName()));
    ini.SetKeySource([] { return Settings::Secret{QByteArrayLiteral("FuzzKey"), {}}; });
    const QByteArray upper = Upper(input);
    for (const char *key : {"DB_SYSTEM", "DATABASE", "LOGIN", "PASS", "X"}) {
        const QString value = ini.ReadValue(QString::fromLatin1(key));
        // A piece of at most 399 characters, trimmed, upper-cased, without its line end.
        FUZZ_CHECK(value.size() < 399);
        FUZZ_CHECK(!value.contains(u'\n') && !value.contains(QChar(0)));
        for (const QChar ch : value) {
            FUZZ_CHECK(ch.unicode() < 0x100 && !(ch >= u'a' && ch <= u'z'));
        }
        if (!value.isEmpty()) {
            const QByteArray line = ';' + QByteArray(key) + ';' + value.toLatin1();
            FUZZ_CHECK(upper.contains(line));
        }
    }
    // Eight bytes of text at most for every sixteen digits.
    const QString pass = ini.GetPass();
    FUZZ_CHECK(pass.size() <= ini.ReadValue(QStringLiteral("PASS")).size() / 2);
    ini.DescribeValue(QStringLiteral("LOGIN"));
    return 0;
}
