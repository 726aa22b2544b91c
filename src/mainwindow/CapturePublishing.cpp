#include "CapturePublishing.h"

#include "TDM.h"
#include "TfrmCapture.h"

namespace CapturePublishing {

Outcome announce(TDM *dataModule, const QString &fileName)
{
    Outcome outcome;
    try {
        if (dataModule)
            outcome.notice = dataModule->showCapture(fileName);
    } catch (const AppError &error) {
        outcome.failure = error;
    }
    return outcome;
}

void wire(TfrmCapture *overlay, TDM *dataModule, QObject *context, std::function<void(const Outcome &)> tell)
{
    QObject::connect(overlay, &TfrmCapture::published, context,
                     [dataModule, tell = std::move(tell)](const QString &fileName) {
                         tell(announce(dataModule, fileName));
                     });
}

} // namespace CapturePublishing
