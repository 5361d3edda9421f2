#include "core/controller/VLVideoVolumes.h"

#include <VLMedia/files/VLFileSystemIdentity.h>
#include <VLMedia/files/VLMountChanges.h>

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QFile>
#include <QHash>
#include <QStorageInfo>
#include <QStringList>

#include <mutex>

#include <sys/stat.h>

struct VLVideoVolumes::State {
    std::mutex lock;
    // Told of readings while it lives; cleared by its destructor.
    VLVideoVolumes *owner = nullptr;
    struct Known {
        QString folder;
        // Nothing while it is being read.
        std::optional<Volume> volume;
    };
    QHash<QString, Known> videos;
    struct Reading {
        // The videos waiting for the next reading of the folder.
        QStringList waiting;
        bool running = false;
    };
    QHash<QString, Reading> folders;
    // The volumes read, per folder and its device, while no file system is
    // mounted or unmounted (VLMountChanges): a folder of many videos is
    // read once.
    struct Read {
        dev_t device = 0;
        Volume volume;
    };
    QHash<QString, Read> read;
    uint64_t mountGeneration = 0;
};

VLVideoVolumes::VLVideoVolumes(QObject *parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->owner = this;
}

VLVideoVolumes::~VLVideoVolumes()
{
    // A reading that hangs keeps the state, not this object.
    std::lock_guard locker(m_state->lock);
    m_state->owner = nullptr;
}

std::optional<VLVideoVolumes::Volume> VLVideoVolumes::volumeOf(const QString &uid, const QString &folder)
{
    std::lock_guard locker(m_state->lock);
    if (const auto known = m_state->videos.constFind(uid);
        known != m_state->videos.cend() && known->folder == folder)
        return known->volume;
    m_state->videos.insert(uid, {folder, std::nullopt});
    State::Reading &reading = m_state->folders[folder];
    reading.waiting.append(uid);
    if (!reading.running) {
        reading.running = true;
        // The global queue grows when its threads wait: a folder that hangs
        // holds its own reading only.
        VLDispatchQueue::global()->async([state = m_state, folder] { readFolder(state, folder); });
    }
    return std::nullopt;
}

void VLVideoVolumes::forget(const QString &uid)
{
    std::lock_guard locker(m_state->lock);
    m_state->videos.remove(uid);
}

void VLVideoVolumes::readFolder(const std::shared_ptr<State> &state, const QString &folder)
{
    for (;;) {
        QStringList readFor;
        {
            std::lock_guard locker(state->lock);
            State::Reading &reading = state->folders[folder];
            readFor.swap(reading.waiting);
            if (readFor.isEmpty()) {
                state->folders.remove(folder);
                return;
            }
        }
        const Volume volume = readAgain(state, folder);
        std::lock_guard locker(state->lock);
        for (const QString &uid : std::as_const(readFor)) {
            // Neither forgotten nor moved to another folder meanwhile.
            if (const auto known = state->videos.find(uid); known != state->videos.end() && known->folder == folder)
                known->volume = volume;
        }
        if (state->owner)
            QMetaObject::invokeMethod(state->owner, &VLVideoVolumes::volumesRead, Qt::QueuedConnection);
    }
}

VLVideoVolumes::Volume VLVideoVolumes::readAgain(const std::shared_ptr<State> &state, const QString &folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return {};
    const uint64_t generation = VLMountChanges::generation();
    {
        std::lock_guard locker(state->lock);
        if (state->mountGeneration != generation) {
            state->read.clear();
            state->mountGeneration = generation;
        }
        if (const auto known = state->read.constFind(folder);
            known != state->read.cend() && known->device == status.st_dev)
            return known->volume;
    }
    const Volume volume{QStorageInfo(folder).rootPath(), VLFileSystemIdentity::ofDevice(folder, status.st_dev)};
    std::lock_guard locker(state->lock);
    if (state->mountGeneration == generation && VLMountChanges::generation() == generation)
        state->read.insert(folder, {status.st_dev, volume});
    return volume;
}
