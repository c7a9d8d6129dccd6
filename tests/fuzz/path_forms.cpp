// The forms of a path from any bytes: the native name gives its bytes back exactly, and
// the product form holds exactly the separators of the path.
#include "FuzzCheck.h"
#include "config/CodePage.h"
#include "config/PathForms.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CCodePage &codePage = CCodePage::Windows1252();

    const QString native = PathForms::FromNativeBytes(bytes);
    FUZZ_CHECK(PathForms::ToNativeBytes(native) == bytes);
    const bool validUtf8 = QString::fromUtf8(bytes).toUtf8() == bytes;
    FUZZ_CHECK(PathForms::HasRawBytes(native) == !validUtf8);

    // The product never sees a raw byte: it reads such a name in the code page.
    FUZZ_CHECK(!PathForms::HasRawBytes(PathForms::ProductName(native, codePage)));
    const QString product = PathForms::ToProductForm(native, codePage);
    FUZZ_CHECK(!PathForms::HasRawBytes(product));
    FUZZ_CHECK(!product.contains(u'/'));
    FUZZ_CHECK(product.count(u'\\') == native.count(u'/') + native.count(u'\\'));
    FUZZ_CHECK(PathForms::HasProductForm(native) == !native.contains(u'\\'));
    if (PathForms::HasProductForm(native) && !PathForms::HasRawBytes(native)) {
        FUZZ_CHECK(PathForms::ToNativeForm(product) == native);
    }
    FUZZ_CHECK(PathForms::DisplayPath(native, codePage).count(u'/') == native.count(u'/'));

    // The cut behind the installation directory is by position.
    const qsizetype slash = native.indexOf(u'/');
    if (slash > 0) {
        const QString relative =
            PathForms::RelativeProductPath(native, native.left(slash), codePage);
        FUZZ_CHECK(relative == PathForms::ToProductForm(native.mid(slash + 1), codePage));
    }
    return 0;
}
