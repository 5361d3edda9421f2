/*
 * Holds the codec and picture metadata of a video stream on top of the size and placement matrix
 * that the visual track base keeps. A track is filled from another track or from an FFmpeg stream
 * through the two init overrides, and writeToFile carries it into an MP4 file. State sits in plain
 * private fields that are exposed as Qt properties, and related properties share one change
 * signal, so a listener has to read the whole group again. Colour is stored as numeric codes and
 * turned into enum values only when asked for, with an empty optional where no enum value fits.
 */
#pragma once

#include <VLMedia/VLVisualTrack.h>

#include <QList>
#include <QVariantMap>

#include <optional>

// A video stream: pixel aspect, display size, frame rate, colour
// description, codec profile and level, the H.264 parameter sets, and the
// encoder settings a preset puts on a destination track.
class VLVideoTrack : public VLVisualTrack {
    Q_OBJECT
    Q_PROPERTY(bool brokenByMS READ brokenByMS WRITE setBrokenByMS NOTIFY videoPropertiesChanged)
    Q_PROPERTY(quint32 hSpacing READ hSpacing WRITE setHSpacing NOTIFY videoPropertiesChanged)
    Q_PROPERTY(quint32 vSpacing READ vSpacing WRITE setVSpacing NOTIFY videoPropertiesChanged)
    Q_PROPERTY(float display_width READ display_width WRITE setDisplay_width NOTIFY videoPropertiesChanged)
    Q_PROPERTY(float display_height READ display_height WRITE setDisplay_height NOTIFY videoPropertiesChanged)
    Q_PROPERTY(qint32 primariesIndex READ primariesIndex WRITE setPrimariesIndex NOTIFY videoPropertiesChanged)
    Q_PROPERTY(qint32 transferFunctionIndex READ transferFunctionIndex WRITE setTransferFunctionIndex NOTIFY videoPropertiesChanged)
    Q_PROPERTY(qint32 matrixIndex READ matrixIndex WRITE setMatrixIndex NOTIFY videoPropertiesChanged)
    Q_PROPERTY(qint32 colorRange READ colorRange WRITE setColorRange NOTIFY videoPropertiesChanged)
    Q_PROPERTY(quint8 profile READ profile WRITE setProfile NOTIFY profileChanged)
    Q_PROPERTY(quint8 profile_compat READ profile_compat WRITE setProfile_compat NOTIFY profileChanged)
    Q_PROPERTY(quint8 level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(QList<QByteArray> sps READ sps WRITE setSps NOTIFY parameterSetsChanged)
    Q_PROPERTY(QList<QByteArray> pps READ pps WRITE setPps NOTIFY parameterSetsChanged)
    Q_PROPERTY(quint8 encoderPreset READ encoderPreset WRITE setEncoderPreset NOTIFY encoderSettingsChanged)
    Q_PROPERTY(QVariantMap encoderOptions READ encoderOptions WRITE setEncoderOptions NOTIFY encoderSettingsChanged)
    Q_PROPERTY(double encoderCRF READ encoderCRF WRITE setEncoderCRF NOTIFY encoderSettingsChanged)
    Q_PROPERTY(qint32 formatFlags READ formatFlags WRITE setFormatFlags NOTIFY videoPropertiesChanged)
    Q_PROPERTY(float nominalFrameRate READ nominalFrameRate NOTIFY videoPropertiesChanged)
    Q_PROPERTY(bool isChapterImageTrack READ isChapterImageTrack)

public:
    // Equality compares the two fields and not the ratio, so 25/1 and 50/2 are different values.
    struct Rational {
        int32_t num = 0;
        // A default value is 0/0, so test den before dividing by it.
        int32_t den = 0;
        friend bool operator==(const Rational &, const Rational &) = default;
    };

    // Stand-ins for the platform's colour constants; the numbering of the
    // index properties is FFmpeg's (ISO/IEC 23001-8).
    enum class YCbCrMatrixConstant { ITU_R_709_2, ITU_R_601_4, SMPTE_240M_1995, ITU_R_2020 };
    // The enumerators count from 0 in their own order and must not be cast to or from an index
    // property: BT.709 is code 1 there but enumerator 0 here.
    enum class TransferFunctionConstant {
        ITU_R_709_2, UseGamma, SMPTE_240M_1995, Linear, sRGB, ITU_R_2020, SMPTE_ST_2084_PQ, SMPTE_ST_428_1,
        ITU_R_2100_HLG
    };
    enum class ColorPrimariesConstant { ITU_R_709_2, EBU_3213, SMPTE_C, ITU_R_2020, DCI_P3, P3_D65, P22 };

    VLVideoTrack();

    void initWithTrack(const VLTrack &track) override;
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;

    // Replaces sps and pps and sets profile, compatibility and level from
    // H.264 private data, Annex B or avcC. Bounds-checked: a record whose
    // lengths run past the data keeps what was complete and logs a warning.
    void parseH264Extradata(const uint8_t *data, int32_t size);
    // The visual write, then the display size into tkhd, pasp, colr and the
    // avcC profile and level of an H.264 track.
    bool writeToFile(vl::mp4::File *file, VLError *error) override;

    QString displayDescription() const override;
    bool isMuxable() const override;
    // The property built on this has no NOTIFY signal, so a binding is not told when the answer
    // changes.
    bool isChapterImageTrack() const;
    // Read-only as a property. The underlying fraction is reachable from C++ alone, through
    // frameRate and setFrameRate, which have no property of their own.
    float nominalFrameRate() const;
    // None for unspecified (2) and, with a warning, for unsupported codes.
    std::optional<YCbCrMatrixConstant> YCbCrMatrix() const;
    std::optional<TransferFunctionConstant> transferFunction() const;
    std::optional<ColorPrimariesConstant> colorPrimaries() const;

    // "4.1", "3", "unknown level 3f".
    static QString levelText(uint8_t level);

    // Shares videoPropertiesChanged with the spacing, display size, colour and format flag
    // properties.
    bool brokenByMS() const { return m_brokenByMS; }
    void setBrokenByMS(bool value);
    uint32_t hSpacing() const { return m_hSpacing; }
    void setHSpacing(uint32_t value);
    uint32_t vSpacing() const { return m_vSpacing; }
    void setVSpacing(uint32_t value);
    float display_width() const { return m_displayWidth; }
    void setDisplay_width(float value);
    float display_height() const { return m_displayHeight; }
    void setDisplay_height(float value);
    Rational frameRate() const { return m_frameRate; }
    void setFrameRate(const Rational &value);
    int32_t primariesIndex() const { return m_primariesIndex; }
    void setPrimariesIndex(int32_t value);
    int32_t transferFunctionIndex() const { return m_transferFunctionIndex; }
    void setTransferFunctionIndex(int32_t value);
    int32_t matrixIndex() const { return m_matrixIndex; }
    void setMatrixIndex(int32_t value);
    int32_t colorRange() const { return m_colorRange; }
    void setColorRange(int32_t value);
    uint8_t profile() const { return m_profile; }
    void setProfile(uint8_t value);
    uint8_t profile_compat() const { return m_profileCompat; }
    void setProfile_compat(uint8_t value);
    uint8_t level() const { return m_level; }
    void setLevel(uint8_t value);
    // Returns the list by value, so editing the result leaves the track as it was; hand the edited
    // list to setSps.
    QList<QByteArray> sps() const { return m_sps; }
    void setSps(const QList<QByteArray> &value);
    QList<QByteArray> pps() const { return m_pps; }
    void setPps(const QList<QByteArray> &value);
    uint8_t encoderPreset() const { return m_encoderPreset; }
    void setEncoderPreset(uint8_t value);
    QVariantMap encoderOptions() const { return m_encoderOptions; }
    void setEncoderOptions(const QVariantMap &value);
    double encoderCRF() const { return m_encoderCRF; }
    void setEncoderCRF(double value);
    int32_t formatFlags() const { return m_formatFlags; }
    void setFormatFlags(int32_t value);

signals:
    // Carries no argument and stands for many properties, so a slot can't tell from it which one
    // changed.
    void videoPropertiesChanged();
    // Covers both profile and profile_compat, while the level has a signal of its own.
    void profileChanged();
    void levelChanged();
    void parameterSetsChanged();
    void encoderSettingsChanged();

protected:
    // Keeps the dynamic type when an empty track is made through a base pointer. The inherited
    // version would return a plain VLVisualTrack, which has none of the fields below.
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    // Stores a value and then emits the given signal. There is no comparison with the old value,
    // so the signal also fires when nothing changed, unlike in the size setters of the base class.
    // T is deduced from both arguments, so their types must match exactly: an int literal for a
    // double field does not compile.
    template <typename T> void assign(T &field, const T &value, void (VLVideoTrack::*changed)())
    {
        // The store comes first so that a directly connected slot already reads the new value.
        field = value;
        emit (this->*changed)();
    }
    // An avcC record puts a length in front of each parameter set, and those lengths have to be
    // checked against size.
    void parseAvcConfigurationRecord(const uint8_t *data, int32_t size);
    // Annex B data has no lengths; its units are separated by start codes.
    void parseAnnexB(const uint8_t *data, int32_t size);

    bool m_brokenByMS = false;
    // The two spacings form the pixel aspect ratio, and 1:1 means square pixels. With 64:45, a
    // picture 720 pixels wide is shown 720 * 64 / 45 = 1024 wide.
    uint32_t m_hSpacing = 1;
    uint32_t m_vSpacing = 1;
    float m_displayWidth = 0;
    float m_displayHeight = 0;
    Rational m_frameRate;
    // The three colour codes start at 2, unspecified, so a new track yields an empty optional for
    // matrix, transfer function and primaries.
    int32_t m_primariesIndex = 2;
    int32_t m_transferFunctionIndex = 2;
    int32_t m_matrixIndex = 2;
    int32_t m_colorRange = 0;
    uint8_t m_profile = 66;
    uint8_t m_profileCompat = 0;
    // Levels are held as ten times their number, as in H.264: 20 is level 2 and 41 is level 4.1.
    uint8_t m_level = 20;
    QList<QByteArray> m_sps;
    QList<QByteArray> m_pps;
    uint8_t m_encoderPreset = 0;
    QVariantMap m_encoderOptions;
    double m_encoderCRF = 0;
    int32_t m_formatFlags = 0;
};
