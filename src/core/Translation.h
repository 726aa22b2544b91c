#pragma once

#include <QLocale>
#include <QString>

// The windows' language: English where the locale asks for it, the Chinese
// source texts for every other locale (C and POSIX included).
namespace Translation {

// Where the program's .qm files live: translations/ beside the executable.
QString directory();

// Installs the translation for `locale` from `dir` on the running
// application, replacing one installed before. Returns the language
// installed ("en"), or an empty string when the source texts stay.
QString install(const QLocale &locale = QLocale::system(), const QString &dir = directory());

// The language installed, empty while the source texts are shown.
QString language();

} // namespace Translation
