/*
 * Gives the TheTVDB tests their configuration and a way to wait for a call. One class points the
 * service's settings at a local server for as long as it lives, and a function template turns the
 * client's pair of callbacks into a plain return value. The settings must exist before a call is
 * made and stay until it has ended.
 */
#pragma once

#include "../ServicesTestSupport.h"

#include "services/VLServiceSettings.h"
#include "services/http/VLServiceError.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLSettings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

namespace vltest {

// Shared by the tests that look for the key in the login's body and those that make sure the log
// doesn't contain it.
inline const QString TestTVDBKey = QStringLiteral("0123456789ABCDEF");

// Points the TV-series database at the local server (API at "/", images at
// "/banners/") with the test key; undone when destroyed.
class TheTVDBSettings {
public:
    explicit TheTVDBSettings(const VLTestHTTPServer &server)
    {
        VLServiceSettings::setValue(VLServiceSettings::TheTVDB, "BaseURL", server.url(QStringLiteral("/")).toString());
        VLServiceSettings::setValue(VLServiceSettings::TheTVDB, "ImagesBaseURL",
                                    server.url(QStringLiteral("/banners/")).toString());
        VLServiceSettings::setValue(VLServiceSettings::TheTVDB, "ApiKey", TestTVDBKey);
        VLServiceSettings::setValue(VLServiceSettings::TheTVDB, "WebAddress", QStringLiteral("https://thetvdb.com"));
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
    }
    // Removes the whole Services group and puts no earlier values back, so other settings kept in
    // that group go with it.
    ~TheTVDBSettings() { VLSettings::applicationSettings()->remove(QStringLiteral("Services")); }
};

// A present model means success. Without one, error tells why the call failed or that it timed
// out.
template <class Model>
struct TVDBAwaited {
    std::optional<Model> model;
    VLServiceError error;
};

// Runs one client call and waits for its single end.
template <class Model, class Call>
TVDBAwaited<Model> awaitCall(Call call)
{
    // Owned jointly with the callbacks, because one of them may still fire after the wait below
    // has given up and this function has returned.
    auto promise = std::make_shared<std::promise<TVDBAwaited<Model>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    call(
        [promise, calls](const Model &model) {
            // Only the first end is stored, whichever callback brings it. Setting a promise a
            // second time would throw.
            if (calls->fetch_add(1) == 0)
                promise->set_value({model, {}});
        },
        [promise, calls](const VLServiceError &error) {
            if (calls->fetch_add(1) == 0)
                promise->set_value({std::nullopt, error});
        });
    auto future = promise->get_future();
    // The wait is bounded, so a call that never ends comes back as a TimedOut error and the test
    // can fail instead of hanging.
    if (future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) == std::future_status::ready)
        return future.get();
    return {std::nullopt, {VLServiceError::Kind::TimedOut, 0, QStringLiteral("no end")}};
}

} // namespace vltest
