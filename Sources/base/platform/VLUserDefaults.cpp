/*
 * Answers settings from the stored values first and from defaults registered in memory second. The
 * typed getters go through objectForKey() and convert what it finds, since stored values may come
 * back as text. Writes open a fresh QSettings from m_settingsDomain, give up if it reports an
 * access error, and sync before returning. m_mutex guards only the registered defaults.
 */
#include "VLUserDefaults.h"

#include <VLMedia/platform/VLSettings.h>

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

VLUserDefaults *VLUserDefaults::standardUserDefaults()
{
    static VLUserDefaults defaults([] { return VLSettings::applicationSettings(); },
                                   [](const QString &key) { return VLSettings::applicationValue(key); });
    return &defaults;
}

VLUserDefaults::VLUserDefaults(SettingsDomain settingsDomain, ValueReader reader)
    : m_settingsDomain(std::move(settingsDomain)), m_reader(std::move(reader))
{
}

// Adds to what is registered already; a key registered again takes the newer value.
void VLUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto entry = defaults.cbegin(); entry != defaults.cend(); ++entry)
        m_registered.insert(entry.key(), entry.value());
}

QVariantMap VLUserDefaults::registeredDefaults() const
{
    std::lock_guard lock(m_mutex);
    return m_registered;
}

QVariant VLUserDefaults::objectForKey(const QString &key) const
{
    {
        const QVariant stored = m_reader ? m_reader(key) : m_settingsDomain()->value(key);
        if (stored.isValid())
            return stored;
    }
    std::lock_guard lock(m_mutex);
    return m_registered.value(key);
}

// Asks the settings themselves, so a key that has only a registered default counts as not stored.
bool VLUserDefaults::hasStoredObjectForKey(const QString &key) const
{
    return m_settingsDomain()->contains(key);
}

QString VLUserDefaults::readProblem() const
{
    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    if (settings->status() != QSettings::AccessError)
        return {};
    const QString path = settings->fileName();
    const QFileInfo info(path);
    // Stays as the reason when the path is no folder and access() finds it readable, although
    // QSettings was refused.
    QString reason = QStringLiteral("access denied");
    if (info.isDir())
        reason = QStringLiteral("it is a folder");
    else if (::access(QFile::encodeName(path).constData(), R_OK) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("The settings could not be read from %1 (%2).").arg(path, reason);
}

void VLUserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        // The registered default, if there is one, answers for the key from then on.
        removeObjectForKey(key);
        return;
    }
    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    if (settings->status() == QSettings::AccessError)
        return;
    settings->setValue(key, value);
    settings->sync();
}

void VLUserDefaults::removeObjectForKey(const QString &key)
{
    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    if (settings->status() == QSettings::AccessError)
        return;
    settings->remove(key);
    settings->sync();
}

bool VLUserDefaults::boolForKey(const QString &key) const
{
    // The INI file gives texts back: "true"/"false" and numbers both convert.
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("yes") || text == QLatin1String("true"))
            return true;
        // "no" needs its own test, because QVariant::toBool() takes any text but "", "0" and
        // "false" as true. For the same reason other words, such as "maybe", end up true below.
        if (text == QLatin1String("no") || text == QLatin1String("false") || text.isEmpty())
            return false;
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return number != 0;
    }
    return value.toBool();
}

qint64 VLUserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    bool ok = false;
    // Text is tried as a whole number, then as a real one, then as a yes or no: "42" gives 42,
    // "3.7" fails here and is cut to 3, "yes" gives 1. A missing key fails all of them and gives
    // 0.
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        return number;
    const double real = value.toDouble(&ok);
    if (ok)
        return qint64(real);
    return boolForKey(key) ? 1 : 0;
}

QString VLUserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    // Lists, byte arrays and bools end here, so a default registered as a bool gives "".
    default:
        return {};
    }
}
