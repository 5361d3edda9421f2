#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

// The application's defaults: the settings domain shared with the framework
// (VLSettings::applicationSettings) with registered defaults behind it. A
// registered default answers only while the key is not stored; it lives in
// memory and is never written. Every write reaches the file at once.
// Thread-safe.
class VLUserDefaults {
public:
    using SettingsDomain = std::function<std::unique_ptr<QSettings>()>;

    static VLUserDefaults *standardUserDefaults();

    using ValueReader = std::function<QVariant(const QString &key)>;

    // `reader`, when given, answers the stored values in place of a new
    // settings object per read (see VLSettings::applicationValue).
    explicit VLUserDefaults(SettingsDomain settingsDomain, ValueReader reader = {});

    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    bool hasStoredObjectForKey(const QString &key) const;
    // An invalid value removes the key.
    void setObject(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);

    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    // "" for a missing value or one that is no text or number.
    QString stringForKey(const QString &key) const;

    // Why the stored settings cannot be read (the file is a folder, or
    // access is denied), naming the file; "" when they can, or when there
    // are none yet. Settings that cannot be read are never written over.
    QString readProblem() const;

private:
    SettingsDomain m_settingsDomain;
    ValueReader m_reader;
    mutable std::mutex m_mutex;
    QVariantMap m_registered;
};
