// Videos that tests open start their online lookups, which may still run
// when the last test has ended: they are stopped while the application
// object still exists, as the program does before it ends.
#include "core/video/VLVideo.h"

#include <gtest/gtest.h>

namespace {

class MetadataWorkEnvironment : public testing::Environment {
public:
    void TearDown() override { EXPECT_TRUE(VLVideo::stopMetadataWork(30000)) << "lookups still running at the end"; }
};

[[maybe_unused]] testing::Environment *const environment = testing::AddGlobalTestEnvironment(new MetadataWorkEnvironment);

} // namespace
