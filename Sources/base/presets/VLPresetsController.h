#pragma once

#include <VLMedia/VLPreset.h>

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class VLUserDefaults;

// The one list of conversion presets: the framework's built-in presets and
// the user's custom presets, kept as their archives under "VLCustomPresets"
// (one CBOR archive per preset, in list order). Every store announces itself
// with one presetsUpdated. The lists are changed on the main thread (the
// preferences); look-ups come from any thread.
class VLPresetsController : public QObject {
    Q_OBJECT

public:
    static constexpr const char *CustomPresetsKey = "VLCustomPresets";
    static constexpr const char *DefaultPresetKey = "VLVideoPreset";

    static VLPresetsController *sharedController();

    // Loads the custom presets from `defaults` (the standard defaults when null).
    explicit VLPresetsController(VLUserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~VLPresetsController() override;

    QList<std::shared_ptr<VLPreset>> builtinPresets() const;
    // A copy of the list (the presets themselves are shared).
    QList<std::shared_ptr<VLPreset>> customPresets() const;
    // A built-in identifier gives a new preset at every call; a custom one
    // gives the custom preset itself; nullptr when unknown.
    std::shared_ptr<VLPreset> presetWithIdentifier(const QString &identifier) const;

    void addPreset(const std::shared_ptr<VLPreset> &preset);
    // Removing the preset named by "VLVideoPreset" removes that default.
    void removePreset(const std::shared_ptr<VLPreset> &preset);
    // Stores the list after a custom preset was edited in place.
    void updatePreset(const std::shared_ptr<VLPreset> &preset);

signals:
    void presetsUpdated();

private:
    void load();
    void store();

    VLUserDefaults *m_defaults;
    QList<std::shared_ptr<VLPreset>> m_builtinPresets;
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<VLPreset>> m_customPresets;
};
