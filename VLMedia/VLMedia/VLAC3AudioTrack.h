#pragma once

#include <VLMedia/VLAudioTrack.h>

class VLAC3PacketScanner;

// An AC-3 stream, with the six fields of the AC-3 specific box (dac3) read
// from the first packet that decodes.
class VLAC3AudioTrack : public VLAudioTrack {
    Q_OBJECT
    Q_PROPERTY(quint8 fscod READ fscod WRITE setFscod NOTIFY headerChanged)
    Q_PROPERTY(quint8 bsid READ bsid WRITE setBsid NOTIFY headerChanged)
    Q_PROPERTY(quint8 bsmod READ bsmod WRITE setBsmod NOTIFY headerChanged)
    Q_PROPERTY(quint8 acmod READ acmod WRITE setAcmod NOTIFY headerChanged)
    Q_PROPERTY(quint8 lfeon READ lfeon WRITE setLfeon NOTIFY headerChanged)
    Q_PROPERTY(quint8 bit_rate_code READ bit_rate_code WRITE setBit_rate_code NOTIFY headerChanged)

public:
    VLAC3AudioTrack();

    void initWithTrack(const VLTrack &track) override;
    // bsmod 1-6 is the service type; 7 is voice over (acmod 1) or karaoke
    // (acmod 2 and up); 0 falls back to the name rule.
    void detectAudioServiceType() override;
    // The stream's fields, its header scan alone included. A movie scans the
    // headers of all its AC-3 and E-AC-3 streams in one pass instead: it
    // builds the track with initStreamWithFormatContext, adds it to its
    // scan with addToHeaderScan, and calls finishHeaderScan after the scan.
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    bool initStreamWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error);
    // Reads the six fields from the first packet of the stream that decodes;
    // never fails its caller (the fields stay as they are).
    void parseAC3HeaderWithFormatContext(AVFormatContext *context, int streamIndex);
    void addToHeaderScan(VLAC3PacketScanner &scanner, int streamIndex);
    // The service type the header gives, then the stream's side data (which wins).
    void finishHeaderScan(const AVStream *stream);
    bool isMuxable() const override;

    uint8_t fscod() const { return m_fscod; }
    void setFscod(uint8_t value);
    uint8_t bsid() const { return m_bsid; }
    void setBsid(uint8_t value);
    uint8_t bsmod() const { return m_bsmod; }
    void setBsmod(uint8_t value);
    uint8_t acmod() const { return m_acmod; }
    void setAcmod(uint8_t value);
    uint8_t lfeon() const { return m_lfeon; }
    void setLfeon(uint8_t value);
    uint8_t bit_rate_code() const { return m_bitRateCode; }
    void setBit_rate_code(uint8_t value);

signals:
    void headerChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    uint8_t m_fscod = 0;
    uint8_t m_bsid = 0;
    uint8_t m_bsmod = 0;
    uint8_t m_acmod = 0;
    uint8_t m_lfeon = 0;
    uint8_t m_bitRateCode = 0;
};
