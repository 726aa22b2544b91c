#pragma once

// The project's queue-server simulator as a child process, with its
// control endpoint.

#include "Http.h"
#include "Json.h"

#include <QProcess>
#include <QTest>

class Simulator {
public:
    // Starts it with `arguments`; false when it did not come up.
    bool start(const QStringList &arguments)
    {
        const QString script = qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tools/queue-sim/queue_sim.py";
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments(QStringList{script, "--control-port", "0"} + arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(15000))
            out += m_process.readAllStandardOutput();
        if (!out.startsWith("READY "))
            return false;
        const std::optional<Json::Value> ready = Json::parseFirst(out.mid(6));
        m_control = ready ? QByteArray::fromStdString(ready->value("control", std::string())) : QByteArray();
        return !m_control.isEmpty();
    }

    ~Simulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

    // A control call with its parameters in the query; the answer's JSON.
    Json::Value control(const QByteArray &nameAndQuery) const
    {
        Http::Request request;
        request.url = m_control + nameAndQuery;
        const Http::Response response = Http::get(request);
        return Json::parseFirst(response.body).value_or(Json::Value());
    }

private:
    QProcess m_process;
    QByteArray m_control;
};
