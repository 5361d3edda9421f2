#pragma once

#include "services/VLServiceSettings.h"

#include <QUrl>

#include <memory>
#include <mutex>

// The one client of a service, bound to its "Services/<service>/BaseURL";
// a new one once that setting changes. Thread-safe. The clients are never
// destroyed: the network thread outlives every static destructor.
template <class Client>
std::shared_ptr<Client> VLSharedClient(const char *service)
{
    static std::mutex mutex;
    static auto *client = new std::shared_ptr<Client>();
    const QUrl baseURL = VLServiceSettings::url(service, "BaseURL");
    std::lock_guard lock(mutex);
    if (!*client || (*client)->baseURL() != baseURL)
        *client = std::make_shared<Client>(baseURL);
    return *client;
}
