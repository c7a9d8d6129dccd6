/*
 * Loads Qt's own German catalogue and gives it to the application object, changing nothing when
 * the load fails.
 */
#include "config/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

void InstallGermanQtTexts()
{
    // Owned here until installed, so a failed load frees it.
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        translator.release()->setParent(QCoreApplication::instance()); // lives with the app
    }
}
