#pragma once

#include <VLMedia/platform/VLAffineTransform.h>
#include <VLMedia/VLTrack.h>

#include <array>

Q_DECLARE_METATYPE(VLAffineTransform)

// A track that occupies a picture area: video and subtitle tracks. Adds the
// picture size and the track-header placement matrix.
//
// The matrix is kept as its nine raw words (16.16 for a, b, c, d, tx, ty;
// 2.30 for u, v, w), so a file's matrix goes back unchanged unless edited.
// `transform` shows the whole part of each 16.16 entry as an unsigned 16-bit
// number (1.0 is 1, -1.0 is 65535); setting it replaces those six words.
class VLVisualTrack : public VLTrack {
    Q_OBJECT
    Q_PROPERTY(quint64 width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(quint64 height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(VLAffineTransform transform READ transform WRITE setTransform NOTIFY transformChanged)

public:
    using MatrixWords = std::array<int32_t, 9>;

    VLVisualTrack();

    void initWithTrack(const VLTrack &track) override;
    bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error) override;
    // The base write, then a, b, c, d, tx and ty into "tkhd.matrix" (u, v
    // and w stay as the file has them).
    bool writeToFile(vl::mp4::File *file, VLError *error) override;

    uint64_t width() const { return m_width; }
    void setWidth(uint64_t width);
    uint64_t height() const { return m_height; }
    void setHeight(uint64_t height);
    VLAffineTransform transform() const;
    void setTransform(const VLAffineTransform &transform);

    // The nine words in file order a, b, u, c, d, v, tx, ty, w.
    const MatrixWords &matrixWords() const { return m_matrix; }
    void setMatrixWords(const MatrixWords &words);
    static MatrixWords identityMatrixWords();

signals:
    void widthChanged();
    void heightChanged();
    void transformChanged();

protected:
    std::shared_ptr<VLTrack> createEmpty() const override;

private:
    uint64_t m_width = 0;
    uint64_t m_height = 0;
    MatrixWords m_matrix = identityMatrixWords();
};
