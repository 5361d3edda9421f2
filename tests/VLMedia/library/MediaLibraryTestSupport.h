#pragma once

#include "TestSupport.h"

#include <VLMedia/library/VLMediaLibraryStore.h>

#include <QFile>

#include <gtest/gtest.h>

// Points the media library at a database of the test's own and gives it
// files to add (their content does not matter to the library).
class MediaLibraryFixture : public testing::Test {
protected:
    void SetUp() override { VLMediaLibraryStore::setDefaultPath(databasePath()); }
    void TearDown() override { VLMediaLibraryStore::setDefaultPath({}); }

    QString databasePath() const { return m_dir.path(QStringLiteral("library/MediaLibrary.sqlite")); }

    QString makeFile(const QString &name) const
    {
        const QString path = m_dir.path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really a video");
        return path;
    }

    vltest::TempDir m_dir;
};
