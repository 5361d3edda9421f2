/*
 * Takes ASS subtitle text apart at three levels and checks the pieces: override codes inside one
 * dialogue's text, a whole script with its sections, and a single dialogue line as a decoder
 * delivers it. The override tests run through events(), which turns the parser's callbacks into an
 * ordered list of strings, so one list comparison covers which callbacks ran, with what arguments
 * and in what order. The script and dialogue tests read the fields of the returned structures
 * directly.
 */
#include <VLMedia/bitstream/VLASSOverrideParser.h>
#include <VLMedia/bitstream/VLASSScript.h>

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Records every callback as one line of text.
QStringList events(const QByteArray &text, bool *ok = nullptr)
{
    // The callbacks hold this local by reference, so cb must not be called after the function
    // returns.
    QStringList log;
    VLASSOverrideParser::Callbacks cb;
    cb.text = [&](const QByteArray &run) { log << "text " + QString::fromUtf8(run); };
    cb.newLine = [&](bool forced) { log << QStringLiteral("newline %1").arg(forced); };
    // The number tells whether the style is being closed: \i1 logs 0, \i0 logs 1, and a tag
    // without a digit logs -1.
    cb.style = [&](char style, int close) { log << QStringLiteral("style %1 %2").arg(QChar(style)).arg(close); };
    // Hexadecimal without padding, so &H0000FF& is logged as "ff".
    cb.color = [&](uint32_t colour, int number) { log << QStringLiteral("color %1 %2").arg(colour, 0, 16).arg(number); };
    cb.alpha = [&](int alpha, int number) { log << QStringLiteral("alpha %1 %2").arg(alpha).arg(number); };
    // A missing name means \fn without an argument and is logged apart from a named font.
    cb.fontName = [&](const std::optional<QByteArray> &name) {
        log << (name ? "font " + QString::fromUtf8(*name) : QStringLiteral("font reset"));
    };
    cb.fontSize = [&](int size) { log << QStringLiteral("size %1").arg(size); };
    cb.alignment = [&](int alignment) { log << QStringLiteral("align %1").arg(alignment); };
    cb.cancelOverrides = [&](const QByteArray &style) { log << "reset " + QString::fromUtf8(style); };
    cb.move = [&](int x1, int y1, int x2, int y2, int t1, int t2) {
        log << QStringLiteral("move %1 %2 %3 %4 %5 %6").arg(x1).arg(y1).arg(x2).arg(y2).arg(t1).arg(t2);
    };
    cb.origin = [&](int x, int y) { log << QStringLiteral("origin %1 %2").arg(x).arg(y); };
    cb.end = [&] { log << "end"; };
    const bool result = VLASSOverrideParser::parse(cb, text);
    if (ok)
        *ok = result;
    return log;
}

} // namespace

TEST(BitstreamAssTest, OverrideCodes)
{
    struct Case {
        const char *text;
        QStringList expected;
    };
    // Some rows need working out. \pos is reported as a move whose start and end are equal, with
    // -1 for both times, as for a \move without times. \a takes the legacy numbers, where 4 marks
    // the top and 8 the middle: \a6 is 4 + 2, top centre, keypad 8, and \a10 is 8 + 2, keypad 5. A
    // closing brace ends the block even inside an open parenthesis, so the x after \pos(1,2} is
    // still text. Braces without a backslash code stay text, as does a lone backslash at the end.
    const Case cases[] = {
        {"{\\i1}Hi{\\i0} there", {"style i 0", "text Hi", "style i 1", "text  there", "end"}},
        {"{\\b1\\u0\\s}x", {"style b 0", "style u 1", "style s -1", "text x", "end"}},
        {"a\\Nb\\nc\\hd", {"text a", "newline 1", "text b", "newline 0", "text c\\hd", "end"}},
        {"{\\c&H0000FF&\\3c&HFF0000&\\c}", {"color ff 1", "color ff0000 3", "color ffffffff 1", "end"}},
        {"{\\alpha&H80&\\1a&HFF&\\alpha}", {"alpha 128 0", "alpha 255 1", "alpha -1 0", "end"}},
        {"{\\fnArial Bold\\fn\\fs24\\fs}", {"font Arial Bold", "font reset", "size 24", "size -1", "end"}},
        {"{\\an5\\a6\\a10\\a}", {"align 5", "align 8", "align 5", "align -1", "end"}},
        {"{\\rDefault\\r}", {"reset Default", "reset ", "end"}},
        {"{\\pos(960,1000)}", {"move 960 1000 960 1000 -1 -1", "end"}},
        {"{\\move(100,100,300,300)\\move(1,2,3,4,5,6)}", {"move 100 100 300 300 -1 -1", "move 1 2 3 4 5 6", "end"}},
        {"{\\org(-5, 7)}", {"origin -5 7", "end"}},
        {"{\\blur3\\bord2\\clip(0,0,1,1)\\pos(1,2}x", {"text x", "end"}}, // unknown or malformed tags are skipped
        {"{no tag}\\", {"text {no tag}\\", "end"}},
        {"", {"end"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(events(c.text), c.expected) << c.text;
}

TEST(BitstreamAssTest, UnclosedBlockFailsWithoutEnd)
{
    // Each text stops inside a block at a different point: in a tag, right after the backslash, in
    // an argument list, in a font name and in a colour.
    for (const char *text : {"ab{\\i1", "{\\", "{\\pos(1,", "{\\fnName", "{\\c&H00"}) {
        bool ok = true;
        const QStringList log = events(text, &ok);
        EXPECT_FALSE(ok) << text;
        EXPECT_FALSE(log.contains("end")) << text;
    }
    bool ok = false;
    // Text ahead of the open block has already been delivered when the parse fails. value(0) gives
    // an empty string on an empty log, where an index would assert.
    EXPECT_EQ(events("ab{\\i1", &ok).value(0), "text ab");
}

TEST(BitstreamAssTest, SplitsScriptHeaderAndEvents)
{
    // Mixes a UTF-8 byte order mark, CRLF and LF line ends, a comment and a blank line. A hex
    // escape runs on over following hex digits, so the mark needs a character such as the bracket
    // right behind it.
    const QByteArray script = "\xEF\xBB\xBF[Script Info]\r\n"
                              "; comment\r\n"
                              "ScriptType: v4.00+\r\n"
                              "PlayResX: 384\r\n"
                              "PlayResY: 288\r\n\r\n"
                              "[V4+ Styles]\n"
                              "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                              "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                              "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                              "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,-1,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
                              "[Events]\n"
                              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                              "Dialogue: 0,0:00:01.50,0:00:04.00,Default,,0,0,0,,{\\i1}Hello, world\n";
    const std::optional<VLASSScript> parsed = VLASSScript::parse(script);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->playResX, 384);
    EXPECT_EQ(parsed->playResY, 288);
    ASSERT_EQ(parsed->styles.size(), 1);
    EXPECT_EQ(parsed->styles[0].name, "Default");
    EXPECT_EQ(parsed->styles[0].fontName, "Arial");
    EXPECT_EQ(parsed->styles[0].fontSize, 16);
    EXPECT_EQ(parsed->styles[0].primaryColour, 0xFFFFFFu);
    // Flags keep the number written in the script; -1 is not turned into 1.
    EXPECT_EQ(parsed->styles[0].italic, -1);
    EXPECT_EQ(parsed->styles[0].alignment, 2);
    EXPECT_EQ(parsed->styles[0].marginV, 10);
    ASSERT_EQ(parsed->dialogs.size(), 1);
    // Times count hundredths of a second: 0:00:01.50 becomes 150.
    EXPECT_EQ(parsed->dialogs[0].start, 150);
    EXPECT_EQ(parsed->dialogs[0].end, 400);
    EXPECT_EQ(parsed->dialogs[0].style, "Default");
    // Text is the last column of the Format line, so the comma in it no longer separates fields.
    EXPECT_EQ(parsed->dialogs[0].text, "{\\i1}Hello, world");

    // SSA styles use the legacy alignment numbers.
    const std::optional<VLASSScript> legacy = VLASSScript::parse("[V4 Styles]\nFormat: Name, Alignment\nStyle: A, 6\n");
    ASSERT_TRUE(legacy);
    // 6 is 4 (top) + 2 (centre), which is 8 on the keypad. The V4+ style above keeps its 2
    // unchanged.
    EXPECT_EQ(legacy->styles.value(0).alignment, 8);

    // Text outside any section and empty input give no script at all, whereas a known section
    // without usable lines gives an empty one.
    EXPECT_FALSE(VLASSScript::parse("Dialogue: nothing here"));
    EXPECT_FALSE(VLASSScript::parse(QByteArray()));
    // Lines without a Format line are skipped.
    const std::optional<VLASSScript> noFormat = VLASSScript::parse("[Events]\nDialogue: 0,1,2\n");
    ASSERT_TRUE(noFormat);
    EXPECT_TRUE(noFormat->dialogs.isEmpty());
}

TEST(BitstreamAssTest, SplitsDecoderDialogLines)
{
    // This form has no times. The first eight commas separate fields and the rest is text, so the
    // comma after Hello survives; the line end is dropped.
    const std::optional<VLASSScript::Dialog> dialog =
        VLASSScript::splitDialog("3,0,Default,Bob,1,2,3,,Hello, {\\b1}world\r\n");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->readOrder, 3);
    EXPECT_EQ(dialog->style, "Default");
    EXPECT_EQ(dialog->name, "Bob");
    EXPECT_EQ(dialog->marginL, 1);
    EXPECT_EQ(dialog->marginV, 3);
    EXPECT_EQ(dialog->text, "Hello, {\\b1}world");
    // Seven fields are too few, but eight commas with nothing behind them are a valid dialogue
    // with empty text.
    EXPECT_FALSE(VLASSScript::splitDialog("1,2,3,4,5,6,7"));
    EXPECT_EQ(VLASSScript::splitDialog("0,0,,,0,0,0,,")->text, "");
}
