#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into the `received` signal on the main thread
// (through a socket pair: a signal handler may only write a byte). The first
// one also starts the quit's bound (VLQuitDeadline) from a thread of its own,
// so the process ends in time even when the main thread does not answer.
class VLTerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit VLTerminationSignals(QObject *parent = nullptr);
    ~VLTerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
