#pragma once

#include "AppError.h"
#include "PublishAnswer.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;
class TDM;
class TfrmCapture;

// How a picture the capture overlay publishes reaches the counter's
// display: once the overlay has saved it and closed, its address is
// announced through the data module. What the announcement leaves to tell
// goes to whoever wired the overlay: the main window shows it.
namespace CapturePublishing {

struct Outcome {
    std::optional<PublishNotice> notice; // the queue server did not carry it out
    std::optional<AppError> failure;     // the request itself failed
};

// Nothing to tell where there is no data module to announce through.
Outcome announce(TDM *dataModule, const QString &fileName);

// Each picture `overlay` publishes is announced through `dataModule` and its
// outcome handed to `tell`, on the main thread, for as long as `context`
// lives.
void wire(TfrmCapture *overlay, TDM *dataModule, QObject *context, std::function<void(const Outcome &)> tell);

} // namespace CapturePublishing
