#pragma once

// Qt's own texts in Russian: the standard buttons of message boxes and
// button boxes ("Сохранить", "Отмена"), the context menus of edits and the
// command line's help. The host and the plug-in speak Russian whatever the
// user's locale, so Qt's texts follow them.

class QCoreApplication;

// Loads Qt's Russian translation (qtbase_ru from Qt's translations folder)
// into application; false, changing nothing, when the file is missing.
bool InstallQtTranslations(QCoreApplication& application);
