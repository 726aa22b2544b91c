#include "CapturePublishing.h"

#include "TDM.h"
#include "TfrmCapture.h"

namespace CapturePublishing {

Outcome announce(const QString &fileName)
{
    Outcome outcome;
    try {
        if (DM)
            outcome.notice = DM->showCapture(fileName);
    } catch (const AppError &error) {
        outcome.failure = error;
    }
    return outcome;
}

void wire(TfrmCapture *overlay, QObject *context, std::function<void(const Outcome &)> tell)
{
    QObject::connect(overlay, &TfrmCapture::published, context,
                     [tell = std::move(tell)](const QString &fileName) { tell(announce(fileName)); });
}

} // namespace CapturePublishing
