/*
 * Declares a timed-text subtitle track whose settings are exposed as Qt properties and kept as the
 * raw values of the MP4 sample entry. The properties fall into groups that share a signal: one for
 * the encoding, one for everything derived from the display flags, and one for the text box,
 * justification, colours and font. obeySubtitleFormatting and forcedFlag have no storage of their
 * own; they are views of the display flags. Reading fills the fields, adjustForVideoTrack()
 * derives size and text box from a video, and writing stores the fields in the file.
 */
#pragma once

#include <VLMedia/VLVisualTrack.h>

// A forward declaration is enough, as the class is only named as a pointer here.
class VLVideoTrack;

// A text subtitle stream. In MP4 it is a 3GPP timed-text track, and the
// track holds every field of its tx3g sample entry; for a subtitle file it
// also carries the text encoding (a platform string-encoding number, 4 is
// UTF-8). The forced-subtitle signalling lives in the display flags:
// 0x80000000 all samples forced, 0x40000000 some, 0x20000000 keep formatting.
class VLSubtitleTrack : public VLVisualTrack {
    Q_OBJECT
    Q_PROPERTY(quint64 encoding READ encoding WRITE setEncoding NOTIFY encodingChanged)
    Q_PROPERTY(quint32 displayFlags READ displayFlags WRITE setDisplayFlags NOTIFY displayFlagsChanged)
    Q_PROPERTY(quint8 horizontal_justification READ horizontal_justification WRITE setHorizontal_justification NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 vertical_justification READ vertical_justification WRITE setVertical_justification NOTIFY textSettingsChanged)
    Q_PROPERTY(quint16 defTextBoxTop READ defTextBoxTop WRITE setDefTextBoxTop NOTIFY textSettingsChanged)
    Q_PROPERTY(quint16 defTextBoxLeft READ defTextBoxLeft WRITE setDefTextBoxLeft NOTIFY textSettingsChanged)
    Q_PROPERTY(quint16 defTextBoxBottom READ defTextBoxBottom WRITE setDefTextBoxBottom NOTIFY textSettingsChanged)
    Q_PROPERTY(quint16 defTextBoxRight READ defTextBoxRight WRITE setDefTextBoxRight NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 bg_color_red READ bg_color_red WRITE setBg_color_red NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 bg_color_green READ bg_color_green WRITE setBg_color_green NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 bg_color_blue READ bg_color_blue WRITE setBg_color_blue NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 bg_color_alpha READ bg_color_alpha WRITE setBg_color_alpha NOTIFY textSettingsChanged)
    Q_PROPERTY(quint16 font_id READ font_id WRITE setFont_id NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 font_size READ font_size WRITE setFont_size NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 font_color_red READ font_color_red WRITE setFont_color_red NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 font_color_green READ font_color_green WRITE setFont_color_green NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 font_color_blue READ font_color_blue WRITE setFont_color_blue NOTIFY textSettingsChanged)
    Q_PROPERTY(quint8 font_color_alpha READ font_color_alpha WRITE setFont_color_alpha NOTIFY textSettingsChanged)
    Q_PROPERTY(bool obeySubtitleFormatting READ obeySubtitleFormatting WRITE setObeySubtitleFormatting NOTIFY displayFlagsChanged)
    Q_PROPERTY(quint64 forcedFlag READ forcedFlag WRITE setForcedFlag NOTIFY displayFlagsChanged)

public:
    // setForcedFlag() sets this bit together with SomeSamplesForced, so a track with all samples
    // forced carries 0xC0000000.
    static constexpr uint32_t AllSamplesForced = 0x80000000u;
    // On its own it means that some samples are forced; forcedFlag() reports it only while
    // AllSamplesForced is clear.
    static constexpr uint32_t SomeSamplesForced = 0x40000000u;
    // Independent of the two forced bits. adjustForVideoTrack() reads it to choose between the
    // whole picture and the band.
    static constexpr uint32_t KeepFormatting = 0x20000000u;
    static constexpr uint64_t UTF8Encoding = 4;

    VLSubtitleTrack();

    // Takes the text settings over only when the source is a subtitle track as well; any other
    // source gets just the visual track's part.
    void initWithTrack(const VLTrack &track) override;
    // Returns false only when the visual track's part fails. The sample description is parsed just
    // for MOV_TEXT streams that have extradata.
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    // Reads the tx3g sample description that follows the generic sample-entry
    // header; fewer than 30 bytes only log a warning.
    void parseExtradata(const uint8_t *data, int32_t size);
    // Covers the whole picture when keeping formatting; otherwise a band of
    // 15 % at the bottom. Without a video track the placement starts from the
    // identity.
    void adjustForVideoTrack(const VLVideoTrack *videoTrack);
    // The visual write, then the tx3g sample-entry fields.
    bool writeToFile(vl::mp4::File *file, VLError *error) override;
    // "forc" to the forced track; without one removes the reference.
    bool writeTrackAssociationsToFile(vl::mp4::File *file, VLError *error) override;

    bool obeySubtitleFormatting() const;
    void setObeySubtitleFormatting(bool obey);
    // 0x80000000, 0x40000000 or 0.
    uint64_t forcedFlag() const;
    // Takes one of the two constants; another value, 0 included, clears both forced bits.
    void setForcedFlag(uint64_t flag);

    // Answered from FFmpeg's description of the present codec, so it can change with the codec id.
    bool isEncodable() const override;
    // True for MOV_TEXT alone.
    bool isMuxable() const override;

    uint64_t encoding() const { return m_encoding; }
    void setEncoding(uint64_t value);
    uint32_t displayFlags() const { return m_displayFlags; }
    void setDisplayFlags(uint32_t value);
    uint8_t horizontal_justification() const { return m_horizontalJustification; }
    void setHorizontal_justification(uint8_t value);
    uint8_t vertical_justification() const { return m_verticalJustification; }
    void setVertical_justification(uint8_t value);
    // The box edges count from the track's own top left corner, so right and bottom are positions,
    // not a width and a height.
    uint16_t defTextBoxTop() const { return m_defTextBoxTop; }
    void setDefTextBoxTop(uint16_t value);
    uint16_t defTextBoxLeft() const { return m_defTextBoxLeft; }
    void setDefTextBoxLeft(uint16_t value);
    uint16_t defTextBoxBottom() const { return m_defTextBoxBottom; }
    void setDefTextBoxBottom(uint16_t value);
    uint16_t defTextBoxRight() const { return m_defTextBoxRight; }
    void setDefTextBoxRight(uint16_t value);
    uint8_t bg_color_red() const { return m_bgColor[0]; }
    void setBg_color_red(uint8_t value);
    uint8_t bg_color_green() const { return m_bgColor[1]; }
    void setBg_color_green(uint8_t value);
    uint8_t bg_color_blue() const { return m_bgColor[2]; }
    void setBg_color_blue(uint8_t value);
    uint8_t bg_color_alpha() const { return m_bgColor[3]; }
    void setBg_color_alpha(uint8_t value);
    uint16_t font_id() const { return m_fontId; }
    void setFont_id(uint16_t value);
    uint8_t font_size() const { return m_fontSize; }
    void setFont_size(uint8_t value);
    uint8_t font_color_red() const { return m_fontColor[0]; }
    void setFont_color_red(uint8_t value);
    uint8_t font_color_green() const { return m_fontColor[1]; }
    void setFont_color_green(uint8_t value);
    uint8_t font_color_blue() const { return m_fontColor[2]; }
    void setFont_color_blue(uint8_t value);
    uint8_t font_color_alpha() const { return m_fontColor[3]; }
    void setFont_color_alpha(uint8_t value);

    std::shared_ptr<VLSubtitleTrack> forced_track() const { return m_forcedTrack; }
    void setForced_track(const std::shared_ptr<VLSubtitleTrack> &track);

signals:
    void encodingChanged();
    // Serves displayFlags, obeySubtitleFormatting and forcedFlag, which all read the same word.
    void displayFlagsChanged();
    // Does not tell which setting changed, so a listener has to read again whichever ones it uses.
    void textSettingsChanged();
    // Emitted by setForced_track() on each call, even with the same track.
    void forced_trackChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    uint64_t m_encoding = UTF8Encoding;
    uint32_t m_displayFlags = 0;
    // 1 is centred in 3GPP timed text.
    uint8_t m_horizontalJustification = 1;
    // The timed-text field is a signed byte: 255 is the pattern of -1, which places the text at
    // the bottom.
    uint8_t m_verticalJustification = 255;
    // All four edges stay 0 until extradata, a setter or adjustForVideoTrack() fills them.
    uint16_t m_defTextBoxTop = 0;
    uint16_t m_defTextBoxLeft = 0;
    uint16_t m_defTextBoxBottom = 0;
    uint16_t m_defTextBoxRight = 0;
    // Red, green, blue, alpha, the order of the bytes in the sample entry. Alpha 0 makes the
    // default background transparent.
    uint8_t m_bgColor[4] = {0, 0, 0, 0};
    uint16_t m_fontId = 1;
    uint8_t m_fontSize = 24;
    // Same order as m_bgColor; the default is opaque white.
    uint8_t m_fontColor[4] = {255, 255, 255, 255};
    // Null while no forced track is linked. Owning, so the linked track stays alive with this one.
    std::shared_ptr<VLSubtitleTrack> m_forcedTrack;
};
