#include "VLSettings.h"

#include <QDir>

#include <mutex>

namespace {
std::mutex g_mutex;
QString g_directory;
} // namespace

std::unique_ptr<QSettings> VLSettings::settingsForDomain(const char *domain)
{
    std::lock_guard lock(g_mutex);
    if (!g_directory.isEmpty())
        return std::make_unique<QSettings>(QDir(g_directory).filePath(QString::fromLatin1(domain) + QStringLiteral(".conf")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QString::fromLatin1(OrganizationName), QString::fromLatin1(domain));
}

std::unique_ptr<QSettings> VLSettings::applicationSettings() { return settingsForDomain(ApplicationDomain); }
std::unique_ptr<QSettings> VLSettings::helperSettings() { return settingsForDomain(HelperDomain); }

void VLSettings::setDirectory(const QString &directory)
{
    std::lock_guard lock(g_mutex);
    g_directory = directory;
}
