#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace tesseract {
class TessBaseAPI;
}

// Text recognition of subtitle pictures with Tesseract.
//
// The trained data follow the subtitle track's language (an ISO 639 code in
// any of its forms) when that language's data are installed, else English.
// The engine is set up on the first recognize() call, on the calling thread,
// and reads each picture as one block of text.
//
// One recogniser per subtitle output: it is not thread-safe and must only be
// used from one thread at a time.
class VLTextRecognizer {
public:
    explicit VLTextRecognizer(const QString &language = QString());
    ~VLTextRecognizer();
    VLTextRecognizer(const VLTextRecognizer &) = delete;
    VLTextRecognizer &operator=(const VLTextRecognizer &) = delete;

    // The recognised lines of an 8-bit grey picture of dark text on light,
    // blank lines dropped, joined by "\n"; empty when nothing was read or the
    // engine is not available.
    QString recognize(const QImage &picture);

    // The Tesseract language used for `language`: its trained-data name when
    // installed in one of `dataFolders`, else "eng".
    static QString tesseractLanguage(const QString &language, const QStringList &dataFolders);
    // Where trained data are looked for: $TESSDATA_PREFIX, then Debian's
    // folders.
    static QStringList dataFolders();

    // The language chosen; empty until the engine is set up.
    QString engineLanguage() const { return m_engineLanguage; }

private:
    bool setUp();

    QString m_language;
    QString m_engineLanguage;
    tesseract::TessBaseAPI *m_api = nullptr;
    bool m_setUpFailed = false;
};
