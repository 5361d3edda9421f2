#include "core/controller/VLSavedVideoList.h"

#include <VLMedia/platform/VLDispatchQueue.h>

VLSavedVideoList::VLSavedVideoList(const QString &path, StateProvider state, int debounceMs, QObject *parent)
    : QObject(parent), m_path(path), m_state(std::move(state))
{
    m_timer.setInterval(debounceMs);
    m_timer.setSingleShot(true);
}
VLSavedVideoList::~VLSavedVideoList() = default;
QString VLSavedVideoList::defaultPath() { return {}; }
void VLSavedVideoList::setNeedsSave() {}
bool VLSavedVideoList::saveNow(QString *) { return true; }
void VLSavedVideoList::waitForWrites() {}
QCborMap VLSavedVideoList::load() const { return {}; }
bool VLSavedVideoList::write(const QByteArray &, QString *) { return true; }
void VLSavedVideoList::saveLater() {}
