// Videos that tests open start their online lookups, and a test may leave a
// transfer waiting on its server: both may still run when the last test has
// ended. They are stopped while the application object still exists, as the
// program does before it ends.
#include "core/video/VLVideo.h"
#include "services/http/VLNetworkThread.h"

#include <gtest/gtest.h>

namespace {

class MetadataWorkEnvironment : public testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_TRUE(VLVideo::stopMetadataWork(30000)) << "lookups still running at the end";
        EXPECT_TRUE(VLNetworkThread::sharedThread()->stop(30000)) << "the network thread did not end";
    }
};

[[maybe_unused]] testing::Environment *const environment = testing::AddGlobalTestEnvironment(new MetadataWorkEnvironment);

} // namespace
