#pragma once

#include "rules/releasename/VLReleaseNameParser.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

// The working state of one parse: the name split into tokens (bracket marks,
// delimiters and words), which the passes mark as elements one after another:
// keywords and fixed patterns first, then episode and season numbers, the
// title, the release group and the episode title.
class VLReleaseNameScanner {
public:
    explicit VLReleaseNameScanner(const VLReleaseNameOptions &options);
    QList<VLReleaseNameElement> parse(const QString &name);

private:
    // Text tests both the tokenizing and the passes use.
    static QRegularExpression caseless(const char *pattern);
    static bool isNumber(const QString &text);
    static bool hasLetter(const QString &text);
    static bool isResolution(const QString &text);
    static bool isPartialEpisode(const QString &text);
    static bool isYear(const QString &text);

    struct Token {
        enum Kind { Unknown, Bracket, Delimiter, Identified };
        Kind kind = Unknown;
        QString text;
        bool enclosed = false;
        int group = -1; // index of the bracket group that holds the token
        bool episodeMarker = false; // gave a season or an episode number
        bool releaseInfo = false;   // a source, codec, resolution... word
        bool titleWord = false;     // a keyword that is also an everyday word
        bool trackerTag = false;    // "[eztv]" glued to the end of a scene name
        VLReleaseNameCategory category = VLReleaseNameCategory::FileName; // of an identified token
    };

    void tokenize(const QString &text);
    void splitChunk(const QString &chunk, bool enclosed, int group);
    void mergeDecimalNumbers();
    void splitTrailingGroup();
    void splitHyphenatedWords();
    void claimLeadingGroup();
    void searchKeywords();
    void searchLanguageTags();
    void keepTitleWords();
    void searchPatterns();
    void searchNumbers();
    void searchTitle();
    void takeLeadingGroupAsTitle();
    void searchReleaseGroup();
    void searchEpisodeTitle();

    bool matchEpisodePattern(int index);
    bool matchPrefixedNumber(int index);
    bool matchPartOfTotal(int index);
    bool matchDate(int index);
    bool matchSeasonEpisodeCode(int index);
    bool isBeforeYear(int index) const;
    bool isTitleNumber(int index, bool *beforeDash) const;
    bool isLeadingCount(int index) const;
    bool isAfterEpisodeMarker(int index) const;
    bool isReleaseInfoBracket(int close) const;
    void matchEpisodeList(int index, int episode);
    void searchGroupEndingBracket(int close);
    static int numberWord(const QString &text, bool ordinal);
    static int romanNumber(const QString &text);
    bool isBeforeDashEpisode(int index) const;
    int titleBracketEnd(int open) const;
    void markEpisode(int index);
    void splitKeywordCompound(int index);
    void add(VLReleaseNameCategory category, const QString &value);
    void identify(int index, VLReleaseNameCategory category, const QString &value);
    void unidentify(int index);
    bool isNextToReleaseInfo(int begin, int end) const;
    bool hasElement(VLReleaseNameCategory category) const;
    int gluedRunStart(int last) const;
    int nameEnd() const; // the tokens up to a tracker's tag at the end
    int next(int index) const;     // next token that is no delimiter, or -1
    int previous(int index) const; // previous token that is no delimiter, or -1
    bool isDash(int index) const;
    bool isOpenBracket(int index) const;
    bool isOpenParenthesis(int index) const;
    bool isQuoteBracket(int index) const;
    bool isFreeNumber(int index) const;
    QString textOf(int begin, int end, bool keepDelimiters, bool keepBrackets = false) const;

    VLReleaseNameOptions m_options;
    QList<Token> m_tokens;
    QList<VLReleaseNameElement> m_elements;
    QChar m_mainDelimiter = QLatin1Char(' ');
    int m_titleEnd = -1;
    int m_titleNumber = -1; // "Title 2 - Pilot": the number that ends the title
    bool m_leadingGroup = false; // "[Group] Title ...", the fan-sub habit
    int m_leadingGroupEnd = -1;  // its closing bracket
    bool m_groupClaimed = false; // the leading bracket gave the release group
};
