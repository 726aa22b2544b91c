#include "Session.h"

QString productName;
QString runMode;
QString gserverPort;
QString ghttpSchema;
QString globalDomain;
QString gwindowCode;
QString queueToken;
QString queueStaffId;
QString identityHardware;
int queueKeepExpTimes = 0;
QString sysVersion;
QString ipAddress;
QString clientIdentity;
