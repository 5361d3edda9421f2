#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Text encoding and language of a subtitle file. Encodings are reported both
// by name and as the platform string-encoding number the subtitle track
// stores (4 UTF-8, 5 ISO Latin 1, 10 UTF-16 with byte-order mark...).
// Stateless and thread-safe.
class VLSubtitleTextDetector {
public:
    struct Detection {
        QString charset;       // "UTF-8", "UTF-16LE", "WINDOWS-1252"...
        uint64_t encoding = 0; // platform number; 0 when it has none
        QString text;          // the decoded text
    };

    // Byte-order marks first, then uchardet. None when the bytes are not text
    // in an encoding that can be told and decoded (an MPEG program stream,
    // as in a VobSub .sub, is never text).
    static std::optional<Detection> detect(const QByteArray &bytes);

    // UTF-16 or UTF-32 in any of their three forms.
    static bool isWideUnicode(uint64_t encoding);

    // The ISO 639-1 code from the last piece of a file name ("Film.de.srt",
    // "Film.eng.srt"), or a null text.
    static QString languageFromFileName(const QString &fileName);
    // CLD2's most likely language of the middle half of the text, cut to two
    // letters; "en" when it finds none.
    static QString guessLanguage(const QString &text);

    // The charset name for a platform encoding number, for decoding the
    // samples later; null for an unknown number.
    static QString charsetForEncoding(uint64_t encoding);
    static uint64_t encodingForCharset(const QString &charset);

    // The bytes as text in the named charset (any name ICU knows, matched
    // ignoring case); none when they are not valid text in it.
    static std::optional<QString> decode(const QByteArray &bytes, const QString &charset);

    static bool startsWithMpegPackHeader(const QByteArray &bytes);
};
