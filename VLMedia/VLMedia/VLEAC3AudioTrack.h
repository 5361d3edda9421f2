#pragma once

#include <VLMedia/VLAudioTrack.h>

#include <memory>

class VLAC3PacketScanner;
class VLEAC3SpecificBoxBuilder;

// An E-AC-3 stream, with the payload of its E-AC-3 specific box (dec3) built
// from the first packets of the stream while the movie opens.
class VLEAC3AudioTrack : public VLAudioTrack {
    Q_OBJECT
    Q_PROPERTY(quint8 extension_type READ extension_type WRITE setExtension_type NOTIFY headerChanged)
    Q_PROPERTY(QByteArray dec3Atom READ dec3Atom WRITE setDec3Atom NOTIFY headerChanged)

public:
    VLEAC3AudioTrack();
    ~VLEAC3AudioTrack() override;

    void initWithTrack(const VLTrack &track) override;
    // "Dolby Digital Plus + Atmos (E-AC-3)" when the extension is signalled.
    QString format() const override;
    // As VLAC3AudioTrack's: alone, or in the movie's one header scan.
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    bool initStreamWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error);
    // Reads up to 10 packets of the stream and builds dec3Atom; never fails
    // its caller (without a decoder dec3Atom keeps its value).
    void parseEAC3HeaderWithFormatContext(AVFormatContext *context, int streamIndex);
    void addToHeaderScan(VLAC3PacketScanner &scanner, int streamIndex);
    // dec3Atom from what the scan gave, the service type, then the side data.
    void finishHeaderScan(const VLAC3PacketScanner &scanner, const AVStream *stream);
    bool isMuxable() const override;

    uint8_t extension_type() const { return m_extensionType; }
    void setExtension_type(uint8_t value);
    QByteArray dec3Atom() const { return m_dec3Atom; }
    void setDec3Atom(const QByteArray &value);

signals:
    void headerChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    void applyScannedHeader(const VLAC3PacketScanner &scanner, int streamIndex);

    uint8_t m_extensionType = 0;
    QByteArray m_dec3Atom{""};
    // While the header scan runs.
    std::unique_ptr<VLEAC3SpecificBoxBuilder> m_scanBuilder;
};
