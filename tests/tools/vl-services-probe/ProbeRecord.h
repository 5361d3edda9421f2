#pragma once

#include <VLMedia/VLMetaData.h>

#include <QJsonObject>

#include <memory>

// Records as JSON objects with the tag record's keys: dates as ISO 8601 (a
// full date means local midnight), lists as arrays, numbers as numbers. The
// artworks the online sources found are written as {"url","priority","loaded"}.
namespace ProbeRecord {
// Null and an error text when a key does not take the value given.
std::shared_ptr<VLMetaData> fromJson(const QJsonObject &object, QString *error);
QJsonObject toJson(const VLMetaData &record);
// The record of a JSON file; null and an error text when it cannot be read.
std::shared_ptr<VLMetaData> fromFile(const QString &path, QString *error);
} // namespace ProbeRecord
