// The decryption of INI values: any text decrypts within its whole blocks, and what the
// encryption writes comes back as it was.
#include "FuzzCheck.h"
#include "IniValueEncrypt.h"
#include "config/CodePage.h"
#include "config/IniValueCipher.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t kKeyLength = 7;
    if (size < kKeyLength) {
        return 0;
    }
    const CCodePage &codePage = CCodePage::Windows1252();
    const QByteArray key(reinterpret_cast<const char *>(data), kKeyLength);
    const QByteArray rest(reinterpret_cast<const char *>(data) + kKeyLength,
                          static_cast<qsizetype>(size - kKeyLength));

    // The rest as the hex text of a value, whatever it holds.
    const QString hex = codePage.ToUnicode(rest);
    const QString plain = DecryptValue(hex, key, codePage);
    FUZZ_CHECK(plain.size() <= rest.size() / 16 * 8);
    FUZZ_CHECK(!plain.contains(QChar(0)));

    // The rest as a plain text: encrypted into whole blocks of upper-case digits, and
    // decrypted up to its first NUL.
    const QString text = codePage.ToUnicode(rest);
    const QString value = EncryptValue(text, key, codePage);
    FUZZ_CHECK(value.size() % 16 == 0);
    for (const QChar ch : value) {
        FUZZ_CHECK((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'));
    }
    const qsizetype nul = text.indexOf(QChar(0));
    FUZZ_CHECK(DecryptValue(value, key, codePage) == (nul < 0 ? text : text.left(nul)));
    return 0;
}
