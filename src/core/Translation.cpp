#include "Translation.h"

#include "Log.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

namespace {

std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

QString Translation::language()
{
    const auto &translator = installed();
    return translator ? translator->language() : QString();
}

QString Translation::directory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
}

QString Translation::install(const QLocale &locale, const QString &dir)
{
    if (auto &old = installed()) {
        QCoreApplication::removeTranslator(old.get());
        old.reset();
    }
    // The C locale names no language; the source texts are what it gets.
    if (locale.language() == QLocale::C)
        return {};
    auto translator = std::make_unique<QTranslator>();
    // Walks the locale's languages in order (LANGUAGE's list too) and takes
    // the first one there is a file for.
    if (!translator->load(locale, QStringLiteral("tellarion"), QStringLiteral("_"), dir))
        return {};
    const QString language = translator->language();
    if (!QCoreApplication::installTranslator(translator.get())) {
        AppLog::append(QStringLiteral("翻译无法安装：") + translator->filePath());
        return {};
    }
    installed() = std::move(translator);
    return language;
}
