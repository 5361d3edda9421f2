#pragma once

#include <VLMedia/dvd/VLCellAddress.h>
#include <VLMedia/dvd/VLIFOStreamAttributes.h>
#include <VLMedia/dvd/VLPartOfTitle.h>
#include <VLMedia/dvd/VLProgramChainSearchPointer.h>

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLError.h>
#endif

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class VLChapterTrack;
class VLIFOBytes;

// The information file of one DVD-Video title set ("VTS_nn_0.IFO"): its
// stream attributes, parts of title, cell addresses and program chains, from
// which it makes the title set's chapter list. Read whole, validated loosely
// like VLMainMenuInformation; built once and not changed afterwards.
class VLTitleSetInformation {
public:
    // Always returns an object; when the file cannot be read, `error` gets
    // the file error and every property keeps its zero or absent value.
    static std::shared_ptr<VLTitleSetInformation> initWithURL(const QUrl &url, VLError *error = nullptr);
    static std::shared_ptr<VLTitleSetInformation> initWithData(const QByteArray &data);

    // A new chapter list: one chapter per program of the first program chain
    // with two or more programs, at each program's entry cell. Empty without
    // such a chain.
    std::shared_ptr<VLChapterTrack> chapters() const;

    uint16_t specificationVersion = 0;
    uint32_t categoryAndMask = 0;
    std::shared_ptr<VLVideoAttributes> menuVideoAttributes;
    std::optional<QList<std::shared_ptr<VLAudioAttributes>>> menuAudioAttributes;
    std::shared_ptr<VLSubpictureAttributes> menuSubpictureAttributes;
    std::shared_ptr<VLVideoAttributes> videoAttributes;
    std::optional<QList<std::shared_ptr<VLAudioAttributes>>> audioAttributes;
    QList<std::shared_ptr<VLSubpictureAttributes>> subpictureAttributes;
    // Tables are absent when their sector is 0 or past the file's last
    // sector, and empty when they do not lie inside the file.
    std::optional<QList<QList<std::shared_ptr<VLPartOfTitle>>>> partOfTitleSearchTable;
    std::optional<QList<std::shared_ptr<VLProgramChainSearchPointer>>> programChainInformationTable;
    std::optional<QList<std::shared_ptr<VLCellAddress>>> menuCellAddressTable;
    std::optional<QList<std::shared_ptr<VLCellAddress>>> cellAddressTable;

private:
    void read(const VLIFOBytes &file);
};
