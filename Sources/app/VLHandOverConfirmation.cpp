#include "VLHandOverConfirmation.h"

#include "core/dbus/VLDBusServer.h"

#include <QUuid>

VLHandOverConfirmation::VLHandOverConfirmation(const QDBusConnection &bus)
    : m_bus(bus)
{
    m_exported = m_bus.registerObject(QString::fromLatin1(VLDBusServer::LaunchObjectPath), this,
                                      QDBusConnection::ExportAllSlots);
}

VLHandOverConfirmation::~VLHandOverConfirmation()
{
    if (m_exported)
        m_bus.unregisterObject(QString::fromLatin1(VLDBusServer::LaunchObjectPath));
}

QString VLHandOverConfirmation::begin()
{
    m_token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_confirmed = false;
    return m_token;
}

bool VLHandOverConfirmation::end()
{
    m_token.clear();
    return m_confirmed;
}

bool VLHandOverConfirmation::Confirm(const QString &token)
{
    // Decided here, on the thread that gives up: either the program hears
    // that the launch waits, or the launch has already said that it gave up.
    if (m_token.isEmpty() || token != m_token)
        return false;
    m_confirmed = true;
    return true;
}
