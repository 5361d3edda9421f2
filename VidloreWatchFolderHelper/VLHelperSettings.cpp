/*
 * Supplies the helper's settings object, its timings and the paths of its folders. Values are read
 * or put together anew at each call, so a changed setting counts from the next call on. The log
 * folder and the application's record are derived from the application's default log directory and
 * move with it.
 */
#include "VLHelperSettings.h"

#include "VLLogger.h"

#include <VLMedia/files/VLWrittenFileRecord.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace {

constexpr int FirstRescanInterval = 15000;
constexpr int RescanInterval = 60000;

// 0 means no override, which is the only answer without test hooks. A value of 200 makes both the
// first firing and the period 200 ms.
int testRescanInterval()
{
#ifdef VL_TEST_HOOKS
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("VIDLORE_TEST_RESCAN_INTERVAL", &ok);
    if (ok && interval > 0)
        return interval;
#endif
    return 0;
}

} // namespace

// Each caller owns a separate object, so no QSettings instance is shared between threads.
std::unique_ptr<QSettings> VLHelperSettings::settings()
{
    return std::make_unique<QSettings>(QString::fromLatin1(OrganizationName), QString::fromLatin1(Domain));
}

double VLHelperSettings::modificationDelay()
{
    bool ok = false;
    const double delay = settings()->value(QLatin1String(ModificationDelayKey), DefaultModificationDelay).toDouble(&ok);
    // Text that is no number, NaN and infinity give the default of 10 seconds; a negative value
    // loses its sign, so -3 means 3.
    return ok && std::isfinite(delay) ? std::fabs(delay) : DefaultModificationDelay;
}

int VLHelperSettings::firstRescanInterval()
{
    const int test = testRescanInterval();
    return test > 0 ? test : FirstRescanInterval;
}

int VLHelperSettings::rescanInterval()
{
    const int test = testRescanInterval();
    return test > 0 ? test : RescanInterval;
}

// The ".." parts are resolved as text: X/vidlore/logs/../../vidlore-watchfolder-helper/logs
// becomes X/vidlore-watchfolder-helper/logs.
QString VLHelperSettings::logDirectory()
{
    // Beside the application's logs ($XDG_STATE_HOME/vidlore/logs).
    return QDir::cleanPath(VLLogger::defaultLogDirectory() + QStringLiteral("/../../vidlore-watchfolder-helper/logs"));
}

QString VLHelperSettings::applicationWrittenFileRecord()
{
    // In the application's state folder, beside its logs.
    return QDir::cleanPath(VLLogger::defaultLogDirectory() + QStringLiteral("/../")
                           + QLatin1String(VLWrittenFileRecord::FileName));
}

QString VLHelperSettings::dataDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // With either part missing, the joined path would name a different folder, such as the shared
    // data folder itself.
    if (data.isEmpty() || executable.isEmpty())
        return {};
    return data + QLatin1Char('/') + executable;
}
