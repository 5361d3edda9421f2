#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Reads one JSON object into a model, the way the services' models are
// declared: each property by a dotted key path into nested objects
// ("credits.cast"), some through a transformer. A missing key or a JSON null
// leaves the property empty; a value of the wrong kind fails the mapping, and
// with it the whole reply (nested mappers share the failure). Models are plain
// structs with a static `map(VLJSONModelMapper &)`.
class VLJSONModelMapper {
public:
    explicit VLJSONModelMapper(const QJsonObject &object);

    bool hasFailed() const { return !m_error->isEmpty(); }
    QString error() const { return *m_error; }

    // The value at the key path; nullopt when a key is missing or the value null.
    std::optional<QJsonValue> value(const QString &keyPath);

    QString text(const QString &keyPath);
    std::optional<double> number(const QString &keyPath);
    // Numbers as integers, range-checked (VLNumberRange): one that is not
    // finite or out of range reads as missing, nullopt or 0; so does a
    // negative one for unsignedNumber.
    std::optional<qint64> integer(const QString &keyPath);
    quint64 unsignedNumber(const QString &keyPath);
    double real(const QString &keyPath);
    bool boolean(const QString &keyPath);
    // "yyyy-MM-dd"; text that does not parse (the empty text too) gives no date.
    QDate date(const QString &keyPath);
    QUrl url(const QString &keyPath);
    // The JSON array as parsed.
    QJsonArray plainArray(const QString &keyPath);

    // An array of models, each element an object mapped by `Model::map`.
    template <class Model>
    QList<Model> array(const QString &keyPath)
    {
        return array<Model>(keyPath, [](VLJSONModelMapper &mapper) { return std::optional<Model>(Model::map(mapper)); });
    }
    // An array of models made by `make`, which may choose the kind of model by
    // one of the object's values; nullopt skips the element.
    template <class Model>
    QList<Model> array(const QString &keyPath, const std::function<std::optional<Model>(VLJSONModelMapper &)> &make)
    {
        QList<Model> models;
        for (const QJsonObject &object : objects(keyPath)) {
            VLJSONModelMapper nested(object, m_error);
            if (std::optional<Model> model = make(nested))
                models.append(*model);
        }
        return models;
    }
    // A nested model; nullopt when the key is missing.
    template <class Model>
    std::optional<Model> object(const QString &keyPath)
    {
        const std::optional<QJsonValue> found = value(keyPath);
        if (!found)
            return std::nullopt;
        if (!found->isObject()) {
            fail(keyPath, "an object");
            return std::nullopt;
        }
        VLJSONModelMapper nested(found->toObject(), m_error);
        return Model::map(nested);
    }

    // Maps the top of a reply: an object into one model, an array into a
    // list. Empty and the error text set on failure.
    template <class Model>
    static std::optional<Model> mapObject(const QJsonValue &json, QString *error)
    {
        if (!json.isObject()) {
            *error = QStringLiteral("the reply is not an object");
            return std::nullopt;
        }
        VLJSONModelMapper mapper(json.toObject());
        Model model = Model::map(mapper);
        if (mapper.hasFailed()) {
            *error = mapper.error();
            return std::nullopt;
        }
        return model;
    }
    template <class Model>
    static std::optional<QList<Model>> mapArray(const QJsonValue &json, QString *error)
    {
        if (!json.isArray()) {
            *error = QStringLiteral("the reply holds no array");
            return std::nullopt;
        }
        QJsonObject holder;
        holder.insert(QStringLiteral("items"), json);
        VLJSONModelMapper mapper(holder);
        QList<Model> models = mapper.array<Model>(QStringLiteral("items"));
        if (mapper.hasFailed()) {
            *error = mapper.error();
            return std::nullopt;
        }
        return models;
    }

private:
    VLJSONModelMapper(const QJsonObject &object, std::shared_ptr<QString> error);
    QList<QJsonObject> objects(const QString &keyPath);
    void fail(const QString &keyPath, const char *expected);

    QJsonObject m_object;
    std::shared_ptr<QString> m_error;
};
