#include "VLTextRecognizer.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/metadata/VLLanguageCodes.h>

#include <tesseract/baseapi.h>

#include <omp.h>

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
    if (m_api)
        m_api->End();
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
    const QStringList folders = dataFolders();
    const QString language = tesseractLanguage(m_language, folders);
    const QByteArray dataPath = QFile::encodeName(folderHolding(language, folders));
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Keeps Tesseract's own diagnostics off standard error.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.toUtf8().constData(),
                  tesseract::OEM_LSTM_ONLY)
        != 0) {
        VLMEDIA_LOG_WARN("Could not start text recognition for language %@", language);
        m_setUpFailed = true;
        return false;
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    // Subtitles hardly ever hold a bar: read as one, it is an I or an l.
    api->SetVariable("tessedit_char_blacklist", "|");
    m_api = std::move(api);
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
    omp_set_max_active_levels(0);
    m_api->SetImage(picture.constBits(), picture.width(), picture.height(), 1, int(picture.bytesPerLine()));
    // Subtitle text prepared for recognition is about the size of print at
    // this resolution; without one Tesseract guesses and warns.
    m_api->SetSourceResolution(300);
    std::unique_ptr<char[]> text(m_api->GetUTF8Text());
    m_api->Clear();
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
