#include "VLTextRecognizer.h"

#include "VLTesseractLibrary.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/metadata/VLLanguageCodes.h>

#include <memory>

#include <QDir>
#include <QFileInfo>

namespace {

const char *const FallbackLanguage = "eng";

// Tesseract names its data after the ISO 639-2/T code, with a few
// exceptions for scripts.
QString trainedDataName(const QString &language)
{
    const QString lower = language.trimmed().toLower();
    if (lower.isEmpty())
        return {};
    QString code = VLLanguageCodes::convert(lower, VLLanguageCodes::ISO639_2_Term);
    if (code.isEmpty())
        return {};
    if (code == QLatin1String("zho"))
        return QStringLiteral("chi_sim");
    return code;
}

// The folder of `folders` that holds the trained data `name`; empty if none.
QString folderHolding(const QString &name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (QFileInfo::exists(QDir(folder).filePath(name + QLatin1String(".traineddata"))))
            return folder;
    }
    return {};
}

} // namespace

VLTextRecognizer::VLTextRecognizer(const QString &language)
    : m_language(language)
{
}

VLTextRecognizer::~VLTextRecognizer()
{
    // Deleting the engine ends it.
    if (m_api)
        VLTesseractLibrary::shared()->destroy(m_api);
}

QStringList VLTextRecognizer::dataFolders()
{
    QStringList folders;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        folders << prefix << QDir(prefix).filePath(QStringLiteral("tessdata"));
    folders << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata");
    return folders;
}

QString VLTextRecognizer::tesseractLanguage(const QString &language, const QStringList &dataFolders)
{
    const QString name = trainedDataName(language);
    if (!name.isEmpty() && !folderHolding(name, dataFolders).isEmpty())
        return name;
    return QLatin1String(FallbackLanguage);
}

bool VLTextRecognizer::setUp()
{
    if (m_api)
        return true;
    if (m_setUpFailed)
        return false;
    const VLTesseractLibrary *library = VLTesseractLibrary::shared();
    if (!library) {
        m_setUpFailed = true;
        return false;
    }
    const QStringList folders = dataFolders();
    const QString language = tesseractLanguage(m_language, folders);
    const QByteArray dataPath = QFile::encodeName(folderHolding(language, folders));
    std::unique_ptr<TessBaseAPI, decltype(library->destroy)> api(library->create(), library->destroy);
    // Keeps Tesseract's own diagnostics off standard error.
    library->setVariable(api.get(), "debug_file", "/dev/null");
    if (library->init(api.get(), dataPath.isEmpty() ? nullptr : dataPath.constData(), language.toUtf8().constData(),
                        tesseract::OEM_LSTM_ONLY)
        != 0) {
        VLMEDIA_LOG_WARN("Could not start text recognition for language %@", language);
        m_setUpFailed = true;
        return false;
    }
    library->setPageSegMode(api.get(), tesseract::PSM_SINGLE_BLOCK);
    // Subtitles hardly ever hold a bar: read as one, it is an I or an l.
    library->setVariable(api.get(), "tessedit_char_blacklist", "|");
    m_api = api.release();
    m_engineLanguage = language;
    return true;
}

QString VLTextRecognizer::recognize(const QImage &picture)
{
    if (picture.isNull() || picture.format() != QImage::Format_Grayscale8 || !setUp())
        return {};
    // Tesseract runs parts of its recognition on OpenMP teams of a fixed
    // size. Beside a conversion's other queues the teams' threads spin for
    // cores the conversion needs (many times slower on a busy machine), so
    // the calling thread recognises alone: no parallel region is active
    // beyond level 0.
    const VLTesseractLibrary *library = VLTesseractLibrary::shared();
    if (library->setMaxActiveLevels)
        library->setMaxActiveLevels(0);
    library->setImage(m_api, picture.constBits(), picture.width(), picture.height(), 1, int(picture.bytesPerLine()));
    // Subtitle text prepared for recognition is about the size of print at
    // this resolution; without one Tesseract guesses and warns.
    library->setSourceResolution(m_api, 300);
    const std::unique_ptr<char, decltype(library->deleteText)> text(library->utf8Text(m_api), library->deleteText);
    library->clear(m_api);
    if (!text)
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(text.get()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}
