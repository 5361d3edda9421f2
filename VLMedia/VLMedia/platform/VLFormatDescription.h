#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// What the samples of a stream are: media type, codec, the codec's
// configuration bytes and the dimensions or audio parameters. Immutable once
// shared; several sample buffers point to one description.
class VLFormatDescription {
public:
    enum class MediaType { Unknown, Video, Audio, Subtitle, Text, Data };

    MediaType mediaType = MediaType::Unknown;
    // FFmpeg codec id, or 0 when `codecType` says what it is.
    int codecId = 0;
    // Four-character code of the sample format ('avc1', 'y420', 'lpcm', 'tx3g'...).
    uint32_t codecType = 0;
    // Codec configuration (avcC, hvcC, AudioSpecificConfig...).
    QByteArray extradata;

    int32_t width = 0;
    int32_t height = 0;

    double sampleRate = 0;
    int32_t channels = 0;
    uint64_t channelLayoutMask = 0;
    int32_t bitsPerChannel = 0;
    int32_t framesPerPacket = 0;

    QVariantMap extensions;

    static std::shared_ptr<const VLFormatDescription> make(const VLFormatDescription &description)
    {
        return std::make_shared<const VLFormatDescription>(description);
    }
};

using VLFormatDescriptionRef = std::shared_ptr<const VLFormatDescription>;

constexpr uint32_t vlFourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
           | uint32_t(uint8_t(code[3]));
}
