// Rules bench: the time of one "VideoLoaded" run (the built-in rules, then
// the user's rules of the store) per video record, over the names of a file
// (one a line). The store and the settings are the real ones of the XDG
// folders, with the default rules installed on first use, as in the program.
// Each record is made before its run starts; the first run (which parses the
// built-in rules and opens the store) is reported apart. Wall time and the
// thread's processor time are both reported: on a busy machine the wall time
// also counts the time others had the processor.
// Usage: rules-run-bench NAMES_FILE
#include "rules/executor/VLRuleExecutor.h"
#include "rules/store/VLRulesController.h"
#include "rules/target/VLRuleRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Summary {
    double mean, median, p95, worst;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    double total = 0;
    for (const double value : values)
        total += value;
    const auto at = [&values](double fraction) {
        return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
    };
    return {total / double(values.size()), at(0.5), at(0.95), values.back()};
}

void print(const char *what, const Summary &summary)
{
    std::printf("%s per run: mean %.3f ms, median %.3f ms, 95th percentile %.3f ms, worst %.3f ms\n", what,
                summary.mean, summary.median, summary.p95, summary.worst);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: rules-run-bench NAMES_FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    QStringList names;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            names.append(QString::fromUtf8(line.trimmed()));
    }

    VLRuleExecutor executor;
    std::vector<double> runs;
    std::vector<double> processor;
    double first = 0;
    int failed = 0;
    for (const QString &name : std::as_const(names)) {
        const auto record = VLRuleRecord::fromJsonObject(QJsonObject{
            {QStringLiteral("fileURL"), QStringLiteral("/videos/") + name},
            {QStringLiteral("originalFilename"), name},
            {QStringLiteral("videoWidth"), 1280},
            {QStringLiteral("videoHeight"), 720},
            {QStringLiteral("preset"), QJsonObject{{QStringLiteral("identifier"), QStringLiteral("VLPresetPassthrough")}}},
        });
        QElapsedTimer timer;
        timer.start();
        const double started = threadMilliseconds();
        QString error;
        if (!executor.executeRulesForObject(*record, QStringLiteral("VideoLoaded"), &error))
            ++failed;
        const double cpu = threadMilliseconds() - started;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (&name == &names.first()) {
            first = ms;
        } else {
            runs.push_back(ms);
            processor.push_back(cpu);
        }
    }
    if (runs.empty()) {
        std::fprintf(stderr, "no names\n");
        return 2;
    }
    VLRulesController store;
    VLError storeError;
    const qsizetype builtin = store.fetchBuiltinRules(&storeError).size();
    std::printf("rules: %lld built-in, %lld in the store\n", qlonglong(builtin),
                qlonglong(store.fetchUserRules(&storeError).size()));
    std::printf("runs: %d (first %.2f ms, not counted), failed: %d\n", int(names.size()), first, failed);
    print("wall time", summarise(runs));
    print("processor time", summarise(processor));
    return 0;
}
