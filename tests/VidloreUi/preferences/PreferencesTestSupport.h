#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLWatchFolderLink.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/video/VLVideo.h"

#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace vltest {

// Settings of a test's own, with the presets controller over them.
class PreferencesFixture : public testing::Test {
protected:
    // Members are built in the order they are declared, not in the order listed here: directory,
    // path, defaults, presets. Each needs the one before it, so moving a declaration could hand
    // over something not yet built.
    PreferencesFixture()
        : m_path(m_dir.filePath(QStringLiteral("Vidlore.conf"))),
          defaults([path = m_path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); }),
          presets(&defaults)
    {
        defaults.registerDefaults({{QStringLiteral("VLVideoPreset"), QString::fromLatin1(VLPresetPassthrough)}});
    }

    // The panes' first choices, such as English and United States, would otherwise depend on the
    // machine. The earlier locale was saved when the fixture was built, before this runs.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(m_savedLocale); }

    // The context points into the fixture, so windows and panes made from it must not outlive the
    // test. The videos are looked up at each call, so later changes to the list are seen.
    VLPreferencesContext context()
    {
        VLPreferencesContext context;
        context.defaults = &defaults;
        context.presets = &presets;
        context.videos = [this] { return videos; };
        return context;
    }

    // What the settings file holds for a key.
    QVariant stored(const QString &key) const { return QSettings(m_path, QSettings::IniFormat).value(key); }
    // Tells a key that has been removed from one that holds an empty value, which stored() alone
    // can't.
    bool isStored(const QString &key) const { return QSettings(m_path, QSettings::IniFormat).contains(key); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QLocale m_savedLocale;

protected:
    VLUserDefaults defaults;
    VLPresetsController presets;
    // The window's list of videos, as the panes see it.
    QList<std::shared_ptr<VLVideo>> videos;
};

// A watch-folder helper that answers on the next turn of the event loop and
// notes every request in order.
class FakeWatchFolderLink : public VLWatchFolderLink {
public:
    QList<Folder> folders;
    QStringList calls;
    // While set, an add is not answered by itself; the test calls pendingAdd when it wants the
    // answer to arrive.
    bool holdAdd = false;
    std::function<void()> pendingAdd;
    QString log = QStringLiteral("helper log");
    QString logError; // answers getLog with this error when set
    QString addFailure; // answers addWatchFolder with this failure when set
    bool switchedOff = false;

    void watchFolders(QObject *context, std::function<void(const QList<Folder> &)> reply) override
    {
        calls.append(QStringLiteral("get"));
        // The list is copied at the time of the request, so a removal made before the reply
        // doesn't change that reply.
        const QList<Folder> answer = folders;
        QTimer::singleShot(0, context, [reply, answer] { reply(answer); });
    }
    void addWatchFolder(QObject *context, std::function<void(const QString &)> completion) override
    {
        calls.append(QStringLiteral("add"));
        // The failure text is read when the answer is given, not when the add is asked for. If the
        // asking object has gone by then, nothing is called. A second add replaces a pending one.
        pendingAdd = [this, context = QPointer<QObject>(context), completion] {
            if (context)
                completion(addFailure);
        };
        if (!holdAdd)
            QTimer::singleShot(0, context, [this] { pendingAdd(); });
    }
    bool helperSwitchedOff() const override { return switchedOff; }
    void removeWatchFolder(const QString &uuid) override
    {
        calls.append(QStringLiteral("remove ") + uuid);
        folders.removeIf([&](const Folder &folder) { return folder.uuid == uuid; });
    }
    void setAutostart(bool autostart, const QString &uuid) override
    {
        // The flag is written as a number: switching on folder "2" gives "autostart 2 1".
        calls.append(QStringLiteral("autostart %1 %2").arg(uuid).arg(autostart));
    }
    void setLogLevel(int mask) override { calls.append(QStringLiteral("level %1").arg(mask)); }
    void getLog(QObject *context, std::function<void(const QString &)> success,
                std::function<void(const QString &)> failure) override
    {
        calls.append(QStringLiteral("log"));
        const QString text = log;
        const QString error = logError;
        // Exactly one of the two callbacks runs, chosen by the error as it stood when the log was
        // asked for.
        QTimer::singleShot(0, context, [=] { error.isEmpty() ? success(text) : failure(error); });
    }
};

} // namespace vltest
