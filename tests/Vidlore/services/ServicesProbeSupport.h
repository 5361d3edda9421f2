#pragma once

#include "ServicesTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace vltest {

struct ProbeRun {
    int exitCode = -1;
    QJsonObject json; // the last line of standard output
    QString err;
};

// vl-services-probe with a settings and a state folder of its own (what the
// application would read and write), while the main event loop here keeps
// the local servers going.
class ServicesProbe {
public:
    QString configPath() const { return m_configHome.path(); }
    QString settingsFile() const { return QDir(m_configHome.path()).filePath(QStringLiteral("Vidlore/Vidlore.conf")); }

    ProbeRun run(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_stateHome.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VL_SERVICES_PROBE_PATH), arguments);
        ProbeRun result;
        if (!process.waitForStarted(vltest::remainingMs()))
            return result;
        vltest::waitFor(QStringLiteral("vl-services-probe to end"), [&] { return process.state() == QProcess::NotRunning; });
        process.waitForFinished(vltest::remainingMs());
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        result.json = QJsonDocument::fromJson(lines.last()).object();
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Writes the record where the probe can read it; its path.
    QString writeRecord(const QJsonObject &record) const
    {
        const QString path = QDir(m_configHome.path()).filePath(QStringLiteral("record.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(record).toJson());
        return path;
    }

    // Everything in the log folder.
    QString logFolderText() const
    {
        QString text;
        const QDir logs(QDir(m_stateHome.path()).filePath(QStringLiteral("vidlore/logs")));
        for (const QString &name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    QTemporaryDir m_configHome;
    QTemporaryDir m_stateHome;
};

} // namespace vltest
