/*
 * Checks how a presets controller serves built-in presets, keeps custom ones in the user defaults
 * and announces changes. The fixture gives each test its own INI file; a controller writes
 * archived presets through m_defaults under VLCustomPresets, and storedEntries reads that key back
 * directly, so memory and file can be compared. A later controller on the same defaults stands for
 * the next launch. The controllers take a pointer to m_defaults, which the fixture keeps alive
 * longer than any of them.
 */
#include "../shared/SharedLogCapture.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"

#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLArchive.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PresetsControllerTest : public testing::Test {
protected:
    std::shared_ptr<VLPreset> customPreset(const QString &name) const
    {
        // A copy of a built-in preset, changed only in name. The tests tell such presets apart by
        // identifier, so they count on each copy having one of its own.
        auto preset = VLPreset(QString::fromLatin1(VLPresetApple720p)).copy();
        preset->setName(name);
        return preset;
    }
    QVariantList storedEntries() const
    {
        return QSettings(m_path, QSettings::IniFormat).value(QStringLiteral("VLCustomPresets")).toList();
    }

    QTemporaryDir m_directory;
    QString m_path = m_directory.filePath(QStringLiteral("Vidlore.conf"));
    VLUserDefaults m_defaults{[this] { return std::make_unique<QSettings>(m_path, QSettings::IniFormat); }};
};

TEST_F(PresetsControllerTest, LookUpGivesNewBuiltinsAndNeverACustomPresetUnderABuiltinIdentifier)
{
    VLPresetsController controller(&m_defaults);
    ASSERT_EQ(controller.builtinPresets().size(), VLPreset::presetIdentifiers().size());
    EXPECT_EQ(controller.builtinPresets().first()->identifier(), VLPreset::presetIdentifiers().first());

    const QString passthrough = QString::fromLatin1(VLPresetPassthrough);
    const auto first = controller.presetWithIdentifier(passthrough);
    const auto second = controller.presetWithIdentifier(passthrough);
    ASSERT_TRUE(first && second);
    // Two look-ups give equal but separate objects, so a caller that edits one does not alter the
    // other or the controller's built-in list.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqualTo(*second));
    for (const auto &builtin : controller.builtinPresets())
        EXPECT_NE(first, builtin);

    auto impostor = customPreset(QStringLiteral("Impostor"));
    // Sharing the identifier sets up a clash; the built-in preset has to win, or an added one
    // could hide it.
    impostor->setIdentifier(passthrough);
    controller.addPreset(impostor);
    EXPECT_NE(controller.presetWithIdentifier(passthrough)->name(), QStringLiteral("Impostor"));

    const auto custom = customPreset(QStringLiteral("Mine"));
    controller.addPreset(custom);
    EXPECT_EQ(controller.presetWithIdentifier(custom->identifier()), custom);
    EXPECT_EQ(controller.presetWithIdentifier(QStringLiteral("no-such-preset")), nullptr);
}

TEST_F(PresetsControllerTest, EveryChangeIsStoredAndAnnouncedOnce)
{
    const auto first = customPreset(QStringLiteral("First"));
    const auto second = customPreset(QStringLiteral("Second"));
    {
        VLPresetsController controller(&m_defaults);
        int updates = 0;
        QObject::connect(&controller, &VLPresetsController::presetsUpdated, [&] { ++updates; });
        controller.addPreset(first);
        EXPECT_EQ(updates, 1);
        controller.addPreset(second);
        EXPECT_EQ(updates, 2);
        // Editing the shared preset announces nothing by itself; updatePreset has to store and
        // signal the change, which brings the count from 2 to 3.
        first->setName(QStringLiteral("First, edited"));
        controller.updatePreset(first);
        EXPECT_EQ(updates, 3);
        EXPECT_EQ(storedEntries().size(), 2);
    }

    // The next launch reads the same presets in the same order.
    VLPresetsController reloaded(&m_defaults);
    ASSERT_EQ(reloaded.customPresets().size(), 2);
    EXPECT_EQ(reloaded.customPresets()[0]->identifier(), first->identifier());
    EXPECT_EQ(reloaded.customPresets()[0]->name(), QStringLiteral("First, edited"));
    EXPECT_EQ(reloaded.customPresets()[1]->name(), QStringLiteral("Second"));

    int updates = 0;
    QObject::connect(&reloaded, &VLPresetsController::presetsUpdated, [&] { ++updates; });
    // An equal preset (same identifier) removes the stored one.
    auto equal = std::make_shared<VLPreset>();
    equal->setIdentifier(first->identifier());
    reloaded.removePreset(equal);
    EXPECT_EQ(updates, 1);
    ASSERT_EQ(reloaded.customPresets().size(), 1);
    EXPECT_EQ(storedEntries().size(), 1);
}

TEST_F(PresetsControllerTest, RemovingTheDefaultPresetClearsTheDefault)
{
    VLPresetsController controller(&m_defaults);
    const auto chosen = customPreset(QStringLiteral("Chosen"));
    const auto other = customPreset(QStringLiteral("Other"));
    controller.addPreset(chosen);
    controller.addPreset(other);
    // The default is kept as an identifier under its own key, outside the preset list, so removing
    // its preset has to clear it as a separate step.
    m_defaults.setObject(chosen->identifier(), QStringLiteral("VLVideoPreset"));

    controller.removePreset(other);
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLVideoPreset")), chosen->identifier());
    controller.removePreset(chosen);
    EXPECT_FALSE(m_defaults.hasStoredObjectForKey(QStringLiteral("VLVideoPreset")));
}

TEST_F(PresetsControllerTest, ACorruptEntryIsSkippedWithAWarningAndDroppedAtTheNextStore)
{
    const auto kept = customPreset(QStringLiteral("Kept"));
    // A well-formed archive under another name, so it fails as a preset for a different reason
    // than the garbage bytes.
    VLArchive notAPreset(QStringLiteral("VLChapter"), 1);
    notAPreset.setString(QStringLiteral("identifier"), QStringLiteral("x"));
    // The length is given because of the zero byte inside: 1 + 1 + 7 characters make 9, while a
    // plain C string would end after the first.
    m_defaults.setObject(QVariantList{QByteArray("\xff\x00garbage", 9), kept->encode().toData(), notAPreset.toData()},
                         QStringLiteral("VLCustomPresets"));

    // Set up before the controller, because the entries are read, and the warnings logged, in its
    // constructor.
    SharedLogCapture log(3);
    VLPresetsController controller(&m_defaults);
    EXPECT_EQ(log.count(QStringLiteral("Failed to unarchive preset: ")), 2);
    ASSERT_EQ(controller.customPresets().size(), 1);
    EXPECT_EQ(controller.customPresets().first()->name(), QStringLiteral("Kept"));
    EXPECT_EQ(storedEntries().size(), 3) << "loading alone rewrites nothing";

    controller.addPreset(customPreset(QStringLiteral("New")));
    const QVariantList entries = storedEntries();
    // Three stored entries less two unreadable ones plus the new one make two, with the kept one
    // first.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(VLArchive::fromData(entries[0].toByteArray()).stringValue(QStringLiteral("identifier")),
              kept->identifier());
}

} // namespace
