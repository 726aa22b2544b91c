#include "RuntimeLibrary.h"

#include "AppError.h"
#include "Log.h"

#include <dlfcn.h>

// The dynamic loader itself, not QLibrary: its error names the file and the
// reason (missing, damaged, a function absent), which QLibrary's, after
// trying other spellings of the name, no longer does.
RuntimeLibrary::RuntimeLibrary(const char *name, int version)
    : m_handle(::dlopen(QStringLiteral("lib%1.so.%2").arg(QLatin1String(name)).arg(version).toLocal8Bit().constData(),
                        RTLD_NOW | RTLD_LOCAL))
{
    if (!m_handle)
        fail();
}

void *RuntimeLibrary::find(const char *symbol)
{
    ::dlerror();
    void *function = ::dlsym(m_handle, symbol);
    if (!function)
        fail();
    return function;
}

void RuntimeLibrary::fail()
{
    const char *why = ::dlerror();
    m_error = QStringLiteral("A library cannot be loaded: ") + QString::fromLocal8Bit(why ? why : "unknown error");
    AppLog::append(m_error);
}

void RuntimeLibrary::ensureUsable() const
{
    if (!usable())
        throw AppError(m_error);
}
