#include "core/controller/VLIdleInhibitor.h"

VLIdleInhibitor::VLIdleInhibitor(QObject *parent) : VLIdleInhibitor(QDBusConnection::systemBus(), parent) {}
VLIdleInhibitor::VLIdleInhibitor(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}
VLIdleInhibitor::~VLIdleInhibitor() = default;
void VLIdleInhibitor::acquire() { m_wanted = true; }
void VLIdleInhibitor::release() { m_wanted = false; }
void VLIdleInhibitor::closeLock() {}
