#pragma once

#include <VLMedia/dvd/VLIFOStreamAttributes.h>
#include <VLMedia/dvd/VLProgramChain.h>
#include <VLMedia/dvd/VLTitleTrackSearchPointer.h>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class VLIFOBytes;

// The video manager information of a DVD-Video disc ("VIDEO_TS.IFO"): volume
// numbers, the provider identifier, the first-play program chain and the
// title search pointers. The file is read whole; wrong values are logged as
// warnings and corrected where a correction is defined, and reading goes on.
// Built once by its initialiser and not changed afterwards.
class VLMainMenuInformation {
public:
    // Always returns an object; when the file cannot be read, `error` gets
    // the file error and every property keeps its zero or absent value.
    static std::shared_ptr<VLMainMenuInformation> initWithURL(const QUrl &url, VLError *error = nullptr);
    static std::shared_ptr<VLMainMenuInformation> initWithData(const QByteArray &data);

    uint16_t specificationVersion = 0;
    uint32_t categoryAndMask = 0;
    // Never 0 after reading a file; volumeNumber is at most numberOfVolumes.
    uint16_t numberOfVolumes = 0;
    uint16_t volumeNumber = 0;
    uint8_t side = 0;
    uint16_t numberOfTitleSets = 0;
    // All 32 bytes, padding included; null when they are not valid UTF-8.
    QString providerId;
    uint64_t pointOfSaleCode = 0;
    std::shared_ptr<VLVideoAttributes> menuVideoAttributes;
    std::optional<QList<std::shared_ptr<VLAudioAttributes>>> menuAudioAttributes;
    std::shared_ptr<VLSubpictureAttributes> menuSubpictureAttributes;
    std::shared_ptr<VLProgramChain> firstPlayProgramChain;
    QList<std::shared_ptr<VLTitleTrackSearchPointer>> titleTrackSearchPointerTable;

private:
    void read(const VLIFOBytes &file);
    void readFirstPlayProgramChain(const VLIFOBytes &file);
    void readTitleTrackSearchPointerTable(const VLIFOBytes &file);
};
