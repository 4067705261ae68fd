/*
 * Loads one translation catalogue and installs it in a translator parented to the application.
 */
#include "host/app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        // Otherwise the failed translator would linger as the application's child until that is
        // destroyed.
        delete translator;
        return false;
    }
    return true;
}
