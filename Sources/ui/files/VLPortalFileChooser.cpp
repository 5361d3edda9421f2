/*
 * Asks the desktop's portal over D-Bus for files and hands the chosen local paths to a callback.
 * openFile() makes one heap object per request; ask() subscribes to the Response signal, sends
 * OpenFile and checks the handle that comes back, then responded() or a failed call leads to
 * finish(), which runs the callback and schedules the object's deletion. m_handle is the path
 * subscribed to at the moment. The bus is a process-wide setting read when a request starts, so
 * setBus() has to come before openFile() to affect it.
 */
#include "ui/files/VLPortalFileChooser.h"

#include "VLLogger.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

namespace {

constexpr const char *PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *ChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char *RequestInterface = "org.freedesktop.portal.Request";

// One pattern of a filter: 0 and a glob pattern, or 1 and a MIME type.
struct PortalPattern {
    uint kind = 0;
    QString pattern;
};
// A named filter, a(sa(us)) on the bus.
struct PortalFilter {
    QString name;
    QList<PortalPattern> patterns;
};

} // namespace

// At global scope because the macro specialises a Qt template, which cannot be done inside the
// unnamed namespace.
Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// Writes the struct (us). The operators share the unnamed namespace with their types, so that Qt's
// templates find them by argument-dependent lookup.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalPattern &pattern)
{
    argument.beginStructure();
    argument << pattern.kind << pattern.pattern;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType() needs both directions, though requests only write filters. Fields are
// read in the order they are written.
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPattern &pattern)
{
    argument.beginStructure();
    argument >> pattern.kind >> pattern.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.patterns;
    argument.endStructure();
    return argument;
}

std::optional<QDBusConnection> &installedBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}

QDBusConnection bus()
{
    return installedBus() ? *installedBus() : QDBusConnection::sessionBus();
}

} // namespace

void VLPortalFileChooser::setBus(std::optional<QDBusConnection> connection)
{
    installedBus() = std::move(connection);
}

bool VLPortalFileChooser::isRunning()
{
    const QDBusConnection connection = bus();
    // The order matters: interface() gives null on a connection that is not open, and
    // isServiceRegistered() is a blocking round trip to the bus.
    return connection.isConnected() && connection.interface()
           && connection.interface()->isServiceRegistered(QString::fromLatin1(ServiceName)).value();
}

void VLPortalFileChooser::openFile(const Options &options, Answer answer)
{
    // Lives until it has answered.
    auto *request = new VLPortalFileChooser(bus(), std::move(answer));
    request->ask(options);
}

VLPortalFileChooser::VLPortalFileChooser(const QDBusConnection &connection, Answer answer)
    : m_bus(connection), m_answer(std::move(answer))
{
    // Has to run before ask() puts a filter in a message, as QtDBus marshals only registered
    // types. Registering again with the next request is harmless.
    qDBusRegisterMetaType<PortalPattern>();
    qDBusRegisterMetaType<QList<PortalPattern>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
}

void VLPortalFileChooser::ask(const Options &options)
{
    // The handle the portal makes of the token: listened at before the call,
    // so that an answer that comes at once is not missed.
    const QString token = QStringLiteral("vidlore") + QUuid::createUuid().toString(QUuid::Id128);
    // A unique name such as :1.42 becomes 1_42, since an object path element takes only letters,
    // digits and underscores. The token's Id128 form, bare hex digits, fits the same rule.
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0).replace(u'.', u'_');
    listenAt(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QVariantMap portalOptions{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("modal"), true},
                              {QStringLiteral("multiple"), options.multiple},
                              {QStringLiteral("directory"), options.directory}};
    if (!options.patterns.isEmpty()) {
        PortalFilter filter{options.filterName, {}};
        for (const QString &pattern : options.patterns)
            filter.patterns.append({0, pattern});
        portalOptions.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(ServiceName), QString::fromLatin1(PortalPath),
                                                       QString::fromLatin1(ChooserInterface), QStringLiteral("OpenFile"));
    call << QString() << options.title << portalOptions;
    // A child of the request, so a watcher still pending goes when the request is deleted.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A reply that is not an object path counts as an error too, so value() below is read only
        // from a proper handle.
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            VLLogWarning(QStringLiteral("The file chooser portal did not answer: %1").arg(reply.error().message()));
            finish(false, {});
            return;
        }
        // An older portal makes its handle otherwise.
        if (reply.value().path() != m_handle)
            listenAt(reply.value().path());
    });
}

void VLPortalFileChooser::listenAt(const QString &handle)
{
    // Empty on the first call. Later the old path is dropped first, so a request listens at one
    // path at a time.
    if (!m_handle.isEmpty())
        m_bus.disconnect(QString::fromLatin1(ServiceName), m_handle, QString::fromLatin1(RequestInterface),
                         QStringLiteral("Response"), this, SLOT(responded(uint, QVariantMap)));
    m_handle = handle;
    m_bus.connect(QString::fromLatin1(ServiceName), m_handle, QString::fromLatin1(RequestInterface),
                  QStringLiteral("Response"), this, SLOT(responded(uint, QVariantMap)));
}

void VLPortalFileChooser::responded(uint response, const QVariantMap &results)
{
    QStringList paths;
    // 0: chosen; 1: cancelled; 2: ended otherwise.
    if (response == 0) {
        // A missing entry gives an empty list. Percent-encoding is undone (a%20b.srt becomes a
        // b.srt), and URIs that are not local files are skipped, so paths can be empty although
        // something was chosen.
        for (const QString &uri : results.value(QStringLiteral("uris")).toStringList()) {
            const QUrl url(uri);
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
    }
    finish(true, paths);
}

void VLPortalFileChooser::finish(bool answered, const QStringList &paths)
{
    if (!m_handle.isEmpty())
        m_bus.disconnect(QString::fromLatin1(ServiceName), m_handle, QString::fromLatin1(RequestInterface),
                         QStringLiteral("Response"), this, SLOT(responded(uint, QVariantMap)));
    m_handle.clear();
    // Emptied before it is called, so a second finish() finds nothing to run and the callback
    // cannot run twice.
    if (const Answer answer = std::exchange(m_answer, nullptr))
        answer(answered, paths);
    // Deferred because finish() is reached from a slot or a connected lambda of this very object,
    // which still has to return.
    deleteLater();
}
