#pragma once

#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vltest {

// Runs `work` on a thread of its own while the main thread's event loop turns
// (image results and other hops to the main thread need it). False, with a
// test failure, when the work has not ended by the test's deadline; the
// thread is then left to finish.
inline bool runOffMainThread(const std::function<void()> &work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work, done] {
        work();
        *done = true;
    });
    if (!waitFor(QStringLiteral("the work run off the main thread to end"), [&] { return done->load(); })) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

} // namespace vltest

#include "VLTestHTTPServer.h"

#include "services/VLServiceSettings.h"

#include <VLMedia/platform/VLSettings.h>

namespace vltest {

inline const QString TestMovieDatabaseKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Points the movie database's settings at the local server ("/3/" and "/t/p/")
// with the test key, and a short transfer time limit; undone when destroyed.
class MovieDatabaseSettings {
public:
    explicit MovieDatabaseSettings(const VLTestHTTPServer &server, double transferTimeout = 5)
    {
        VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "BaseURL", server.url(QStringLiteral("/3/")).toString());
        VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ImagesBaseURL",
                                    server.url(QStringLiteral("/t/p/")).toString());
        VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", TestMovieDatabaseKey);
        VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "WebDomain", QStringLiteral("www.themoviedb.org"));
        // The catalogues a lookup asks after the movie database: the same local server.
        VLServiceSettings::setValue(VLServiceSettings::ITunesStore, "BaseURL", server.url().toString());
        VLServiceSettings::setValue(VLServiceSettings::AppleTV, "BaseURL", server.url().toString());
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), transferTimeout);
    }
    ~MovieDatabaseSettings()
    {
        auto settings = VLSettings::applicationSettings();
        settings->remove(QStringLiteral("Services"));
    }
};

} // namespace vltest
