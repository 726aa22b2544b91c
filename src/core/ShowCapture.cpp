#include "ShowCapture.h"

#include "Ini.h"

bool showCaptureRequested()
{
    return readini(QStringLiteral("综合设置"), QStringLiteral("showCapture")) == QLatin1String("1");
}
