/*
 * Keeps the user's presets in memory and mirrors them to the defaults as a list of archives, next
 * to a fixed list of built-in ones. The constructor loads the stored list; adding, removing and
 * updating change the list or a preset in it, then call store(), which writes the whole list and
 * emits presetsUpdated(). m_mutex guards m_customPresets, while the built-in list is filled once
 * in the constructor and only read afterwards.
 */
#include "VLPresetsController.h"

#include "base/platform/VLUserDefaults.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCoreApplication>
#include <QVariantList>

VLPresetsController *VLPresetsController::sharedController()
{
    static VLPresetsController *controller = [] {
        auto *created = new VLPresetsController();
        // Made by whichever thread asks first; it belongs to the main thread.
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return controller;
}

// Without given defaults the standard ones are used; a test or tool can pass its own, which must
// outlive the controller.
VLPresetsController::VLPresetsController(VLUserDefaults *defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults ? defaults : VLUserDefaults::standardUserDefaults())
{
    load();
    for (const QString &identifier : VLPreset::presetIdentifiers())
        m_builtinPresets.append(std::make_shared<VLPreset>(identifier));
}

VLPresetsController::~VLPresetsController() = default;

void VLPresetsController::load()
{
    const QVariantList entries = m_defaults->objectForKey(QLatin1String(CustomPresetsKey)).toList();
    QList<std::shared_ptr<VLPreset>> presets;
    for (const QVariant &entry : entries) {
        const VLArchive archive = VLArchive::fromData(entry.toByteArray());
        // The first check that fails sets the reason. Such an entry is logged and skipped, so one
        // damaged archive does not keep the others from loading.
        QString problem;
        if (archive.isNull())
            problem = QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
        else if (archive.className() != QLatin1String("VLPreset"))
            problem = QStringLiteral("The archive holds a %1, not a preset.").arg(archive.className());
        else if (archive.stringValue(QStringLiteral("identifier")).isEmpty())
            problem = QStringLiteral("The preset archive has no identifier.");
        if (!problem.isEmpty()) {
            VLLogWarning(QStringLiteral("Failed to unarchive preset: %1").arg(problem));
            continue;
        }
        presets.append(VLPreset::decode(archive));
    }
    // The list is built beforehand, so the lock is held just for the exchange.
    std::lock_guard lock(m_mutex);
    m_customPresets = presets;
}

void VLPresetsController::store()
{
    QVariantList entries;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &preset : m_customPresets)
            entries.append(preset->encode().toData());
    }
    // Written and announced after the lock is released, so that a directly connected slot can call
    // customPresets(). The signal comes on the thread that made the change.
    m_defaults->setObject(entries, QLatin1String(CustomPresetsKey));
    emit presetsUpdated();
}

QList<std::shared_ptr<VLPreset>> VLPresetsController::builtinPresets() const
{
    return m_builtinPresets;
}

QList<std::shared_ptr<VLPreset>> VLPresetsController::customPresets() const
{
    std::lock_guard lock(m_mutex);
    return m_customPresets;
}

std::shared_ptr<VLPreset> VLPresetsController::presetWithIdentifier(const QString &identifier) const
{
    // Built-in identifiers win over custom ones. They give a new object on each call, so changing
    // it leaves builtinPresets() as it was; a custom preset is the very object in the list.
    if (VLPreset::presetIdentifiers().contains(identifier))
        return std::make_shared<VLPreset>(identifier);
    for (const auto &preset : customPresets()) {
        if (preset->identifier() == identifier)
            return preset;
    }
    return nullptr;
}

void VLPresetsController::addPreset(const std::shared_ptr<VLPreset> &preset)
{
    if (!preset)
        return;
    {
        std::lock_guard lock(m_mutex);
        // No check for duplicates: adding the same preset twice lists and stores it twice.
        m_customPresets.append(preset);
    }
    store();
}

void VLPresetsController::removePreset(const std::shared_ptr<VLPreset> &preset)
{
    if (!preset)
        return;
    const QString defaultIdentifier = m_defaults->stringForKey(QLatin1String(DefaultPresetKey));
    // A default that names the preset being removed goes first, so that the stored key does not
    // point to a missing preset. An empty identifier means that no default is set.
    if (!defaultIdentifier.isEmpty() && preset->identifier() == defaultIdentifier)
        m_defaults->removeObjectForKey(QLatin1String(DefaultPresetKey));
    {
        std::lock_guard lock(m_mutex);
        // Presets are equal by identifier.
        m_customPresets.removeIf([&](const std::shared_ptr<VLPreset> &custom) { return custom->isEqualTo(*preset); });
    }
    store();
}

void VLPresetsController::updatePreset(const std::shared_ptr<VLPreset> &preset)
{
    // The argument is not needed: the list shares its objects with the callers, so an edit is
    // already in it and only has to be stored. A preset that was never added is not saved by this.
    Q_UNUSED(preset)
    store();
}
