// Opens every file given on the command line with VLMovie::initWithURL, in
// this process, and prints the mean time per open in milliseconds.
#include <VLMedia/VLMovie.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: open-bench FILE...\n");
        return 2;
    }
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : files) {
        if (!VLMovie::initWithURL(QUrl::fromLocalFile(file), nullptr))
            ++failed;
    }
    const double milliseconds = double(timer.nsecsElapsed()) / 1e6 / double(files.size());
    std::printf("%.2f %d\n", milliseconds, failed);
    return 0;
}
