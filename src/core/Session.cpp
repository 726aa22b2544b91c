#include "Session.h"

#ifndef TELLARION_VERSION
#error "TELLARION_VERSION comes from the build"
#endif

Session::Session(QObject *parent) : QObject(parent) {}

Session::Session(const QString &productName, QObject *parent) : QObject(parent), m_productName(productName) {}

void Session::setProductName(const QString &name)
{
    if (name == m_productName)
        return;
    m_productName = name;
    emit productNameChanged(m_productName);
}

void Session::commitLogin(const LoginResult &result)
{
    m_login = result;
    emit loginCommitted();
}

QString Session::sysVersion()
{
    return QStringLiteral(TELLARION_VERSION);
}
