/*
 * Holds a table of ready-made rules as JSON text and turns it into rule objects on request.
 * defaultRules() parses the text and replaces the English descriptions with translated ones, and
 * currentVersion() goes through that same result for the highest version number. Nothing is
 * cached, so each call parses again and uses the translation in force at that moment.
 */
#include "rules/builtin/VLDefaultRules.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The raw string leaves the backslashes before inner quotes for the JSON parser to resolve. The HD
// predicates overlap: a 3840 x 2160 picture meets all three, with the values 1, 2 and 3 in table
// order.
const char DefaultRulesJson[] = R"json([
 {
  "active": true,
  "version": 1,
  "description": "Add HD 720p Tag",
  "state": "VideoLoaded",
  "predicate": "videoHeight >= 720 OR videoWidth >= 1280",
  "rows": [
   {
    "type": "hd",
    "value": 1
   }
  ]
 },
 {
  "active": true,
  "version": 1,
  "description": "Add HD 1080p Tag",
  "state": "VideoLoaded",
  "predicate": "videoHeight >= 1080 OR videoWidth >= 1920",
  "rows": [
   {
    "type": "hd",
    "value": 2
   }
  ]
 },
 {
  "active": true,
  "version": 7,
  "description": "Add HD 4K Tag",
  "state": "VideoLoaded",
  "predicate": "videoHeight >= 2160 OR videoWidth >= 3840",
  "rows": [
   {
    "type": "hd",
    "value": 3
   }
  ]
 },
 {
  "active": false,
  "version": 3,
  "description": "3-digit TV Show Episode Numbers",
  "state": "VideoLoaded",
  "predicate": "metaData.videoKind != 10 AND originalFilename MATCHES \"('show'.+)[^0-9x]('season'[0-9])('episode'[0-9][0-9])[^0-9p]\"",
  "rows": [
   {
    "type": "seasonNumber",
    "value": "{season}"
   },
   {
    "type": "episodeNumber",
    "value": "{episode}"
   },
   {
    "type": "show",
    "value": "{show|clean}"
   },
   {
    "type": "videoKind",
    "value": 10
   },
   {
    "type": "name",
    "value": "{fileName|strip}"
   }
  ]
 },
 {
  "active": false,
  "version": 8,
  "description": "Use wide artwork",
  "state": "VideoLoaded",
  "predicate": "metaData.videoKind == 10 OR metaData.videoKind == 9 OR metaData.videoKind == 0 OR metaData.videoKind == 6",
  "rows": [
   {
    "type": "useSquareArtwork",
    "value": 4
   }
  ]
 },
 {
  "active": false,
  "version": 2,
  "description": "Use description as tagline",
  "state": "VideoMetadataDidChange",
  "predicate": "metaData.videoKind == 9 AND metaData.longDescription != \"\"",
  "rows": [
   {
    "type": "shortDescription",
    "value": "{longDescription}"
   }
  ]
 },
 {
  "active": false,
  "version": 4,
  "description": "Set filename of Movies",
  "state": "VideoMetadataDidChange",
  "predicate": "1 == 1 AND metaData.videoKind == 9",
  "rows": [
   {
    "type": "fileName",
    "value": "{name} ({releaseDate|year}).m4v"
   }
  ]
 },
 {
  "active": false,
  "version": 4,
  "description": "Set filename of TV Shows",
  "state": "VideoMetadataDidChange",
  "predicate": "1 == 1 AND metaData.videoKind == 10",
  "rows": [
   {
    "type": "fileName",
    "value": "{show} S{seasonNumber|pad}E{episodeNumber|pad}.m4v"
   }
  ]
 }
])json";

} // namespace

QJsonArray VLDefaultRules::defaultRules()
{
    // Text that does not parse gives an empty array and no error, so one syntax slip in the table
    // would remove every rule.
    QJsonArray rules = QJsonDocument::fromJson(QByteArray(DefaultRulesJson)).array();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QJsonObject rule = rules[i].toObject();
        // The English description doubles as the translation key. If its wording changes without
        // the translations following, the English text is shown.
        const QByteArray key = rule.value(QLatin1StringView("description")).toString().toUtf8();
        rule.insert(QStringLiteral("description"), QCoreApplication::translate("VLRulesPreferencesView", key.constData()));
        // toObject() returned a copy, so the changed rule has to be put back.
        rules[i] = rule;
    }
    return rules;
}

int VLDefaultRules::currentVersion()
{
    // Versions do not rise with table order (1, 1, 7, 3, 8, 2, 4, 4), so every entry is compared;
    // the result is 8. An empty table would give -1, and an entry without a version counts as 0.
    int version = -1;
    for (const QJsonValue &rule : defaultRules())
        version = std::max(version, rule.toObject().value(QLatin1StringView("version")).toInt());
    return version;
}
