#include "core/video/VLVideo.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QUuid>

namespace {
VLVideo::ListedCheck &listedCheck()
{
    static VLVideo::ListedCheck check;
    return check;
}
}

void VLVideo::setListedCheck(ListedCheck check)
{
    listedCheck() = std::move(check);
}

VLVideo::VLVideo(Private)
    : m_imageUID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_metaData(std::make_shared<VLMetaData>()),
      m_movieMetadata(std::make_shared<VLMetaData>()),
      m_trackMetadata(std::make_shared<VLMetaData>()),
      m_chapters(std::make_shared<VLChapterTrack>()),
      m_preset(std::make_shared<VLPreset>(QString::fromLatin1(VLPresetPassthrough))),
      m_metadataQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.metadata.queue")))
{
}

VLVideo::~VLVideo() = default;

std::shared_ptr<VLVideo> VLVideo::init()
{
    return std::make_shared<VLVideo>(Private{});
}

std::shared_ptr<VLVideo> VLVideo::initWithContentsOfURL(const QUrl &, VLError *)
{
    return nullptr;
}

std::shared_ptr<VLVideo> VLVideo::initWithTrack(const std::shared_ptr<VLMediaManagerTrack> &, VLError *)
{
    return nullptr;
}

std::shared_ptr<VLVideo> VLVideo::initWithCoder(const QCborMap &, VLError *)
{
    return nullptr;
}

QCborMap VLVideo::encodeWithCoder() const
{
    return {};
}

QStringList VLVideo::supportedSubtitleExtensions()
{
    return {QStringLiteral("ass"), QStringLiteral("smi"), QStringLiteral("srt"), QStringLiteral("ssa"),
            QStringLiteral("sub")};
}

QStringList VLVideo::supportedChapterExtensions()
{
    return {QStringLiteral("chapters"), QStringLiteral("txt"), QStringLiteral("xml")};
}

QStringList VLVideo::supportedArtworkExtensions()
{
    return {QStringLiteral("bmp"), QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("png"),
            QStringLiteral("tiff")};
}

int64_t VLVideo::status() const
{
    return m_status;
}

double VLVideo::progress() const
{
    return 0;
}

std::shared_ptr<VLJob> VLVideo::job() const
{
    std::lock_guard lock(m_lock);
    return m_job;
}

std::shared_ptr<VLMediaManagerTrack> VLVideo::track() const
{
    std::lock_guard lock(m_lock);
    return m_track;
}

std::shared_ptr<VLMetaData> VLVideo::metaData() const
{
    std::lock_guard lock(m_lock);
    return m_metaData;
}

std::shared_ptr<VLMetaData> VLVideo::movieMetadata() const
{
    std::lock_guard lock(m_lock);
    return m_movieMetadata;
}

std::shared_ptr<VLMetaData> VLVideo::trackMetadata() const
{
    std::lock_guard lock(m_lock);
    return m_trackMetadata;
}

std::shared_ptr<VLChapterTrack> VLVideo::chapters() const
{
    std::lock_guard lock(m_lock);
    return m_chapters;
}

std::shared_ptr<VLPreset> VLVideo::preset() const
{
    std::lock_guard lock(m_lock);
    return m_preset;
}

QString VLVideo::presetIdentifier() const
{
    const auto current = preset();
    return current ? current->identifier() : QString();
}

bool VLVideo::setPresetWithIdentifier(const QString &)
{
    return false;
}

void VLVideo::applyPreset(const std::shared_ptr<VLPreset> &)
{
}

QUrl VLVideo::fileURL() const
{
    std::lock_guard lock(m_lock);
    return m_fileURL;
}

QUrl VLVideo::securityScopeURL() const
{
    std::lock_guard lock(m_lock);
    return m_securityScopeURL;
}

QUrl VLVideo::outputURL() const
{
    return {};
}

QUrl VLVideo::destination() const
{
    std::lock_guard lock(m_lock);
    return m_destination;
}

void VLVideo::setDestination(const QUrl &folder)
{
    std::lock_guard lock(m_lock);
    m_destination = folder;
}

QString VLVideo::fileName() const
{
    std::lock_guard lock(m_lock);
    return m_fileName;
}

void VLVideo::setFileName(const QString &name)
{
    std::lock_guard lock(m_lock);
    m_fileName = name;
}

void VLVideo::setOptimize(bool value)
{
    m_optimize = value;
}

void VLVideo::setMoveToTrash(bool value)
{
    m_moveToTrash = value;
}

void VLVideo::setAddToiTunes(bool value)
{
    m_addToiTunes = value;
}

void VLVideo::setUse64BitData(bool value)
{
    m_use64BitData = value;
}

void VLVideo::setAutostart(bool value)
{
    m_autostart = value;
}

QStringList VLVideo::wantedSubtitleLanguages() const
{
    std::lock_guard lock(m_lock);
    return m_wantedSubtitleLanguages;
}

void VLVideo::setWantedSubtitleLanguages(const QStringList &languages)
{
    std::lock_guard lock(m_lock);
    m_wantedSubtitleLanguages = languages;
}

bool VLVideo::metadataFound() const
{
    return false;
}

void VLVideo::executeMetadataActionWithBlock(std::function<void()> block)
{
    block();
}

void VLVideo::enterMetadataGroup()
{
    m_blockingGroup.enter();
}

void VLVideo::leaveMetadataGroup()
{
    m_blockingGroup.leave();
}

void VLVideo::executeRulesForState(const QString &, std::function<void(bool, const VLError &)> completion)
{
    if (completion)
        completion(true, {});
}

void VLVideo::updateMetaData()
{
}

void VLVideo::updateMetaData(const std::shared_ptr<VLMetaData> &, std::function<void()> completion)
{
    if (completion)
        completion();
}

bool VLVideo::waitUntilMetadataUpdateComplete()
{
    m_blockingGroup.wait();
    return false;
}

bool VLVideo::prepareForProcessing(VLError *)
{
    return false;
}

std::shared_ptr<VLOperation> VLVideo::operation()
{
    return nullptr;
}

void VLVideo::loadRelatedSubtitleFiles()
{
}
