#pragma once

#include "PageControl.h"

#include <QString>
#include <QVariant>
#include <optional>

// The page side of the bridge: the script that gives every frame its native
// functions, the scripts the client runs in the page, and what their answers
// read as.
//
// Native calls travel as console messages that start with a per-run token.
// Console messages reach the browser from every frame, cross-origin ones
// included, in call order and untouched by the page's Content-Security-Policy;
// a custom URL scheme would be blocked by such a policy, and the web channel's
// transport exists in the main frame only.
namespace PageBridge {

inline constexpr auto kCall4login = "nativeCall4login";
inline constexpr auto kFetchConfig = "nativeFetchConfig";
inline constexpr auto kRequestNotifyNewWaitor = PageFunctions::kRequestNotifyNewWaitor;

// `text` as a JavaScript string literal that evaluates to exactly `text`,
// whatever control characters, quotes or line separators it holds.
QString stringLiteral(const QString &text);

// {"identity":"<clientIdentity>"}, compact.
QString fetchConfigAnswer(const QString &clientIdentity);

// Defines the three native functions as globals of the frame it runs in.
// nativeFetchConfig answers `fetchConfigAnswer` itself; the other two post
// `token`, their name and the origin of the document they belong to
// (taken before any of its scripts runs) to the console and return at once.
QString nativeFunctionsScript(const QString &token, const QString &fetchConfigAnswer);

// A call of a native function from a frame.
struct NativeCall {
    QString name;
    QString origin; // of the calling document, as the page gives it: "null" when opaque
};
// The native function a console message calls, if it is a bridge message.
std::optional<NativeCall> nativeCallOf(const QString &token, const QString &consoleMessage);

// bridgeLogin(user, password, target) with each argument a string literal,
// run only if the document it meets has `pageOrigin`: the main frame may
// have moved on since it was checked.
QString bridgeLoginScript(const QString &user, const QString &password, const QString &target,
                          const QString &pageOrigin);

// The page's answer to a script, as text; ok is false for a failed script or
// a value that is not text, boolean or number.
struct Answer {
    bool ok = false;
    QString text;
};
Answer parseEvalJsAnswer(const QVariant &value);

} // namespace PageBridge
