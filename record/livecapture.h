#pragma once

#include "ringlimits.h"
#include "sessionwriter.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class SessionRecord;

// A capture file written while the session record grows: each batch of
// events the record commits goes out at once, the open pcapng packet is
// closed once the idle gap has passed, and stop() leaves a complete file.
// Used by the window's Start Live Capture and by a run without a window.
class LiveCapture : public QObject
{
    Q_OBJECT

public:
    enum class From {
        Present,   // the events that come from now on
        Beginning, // every event the record holds, then those that come
    };

    explicit LiveCapture(SessionRecord &record, QObject *parent = nullptr);
    // Ends a running capture complete, as stop() does, without a signal.
    ~LiveCapture() override;

    // Creates (or empties) `path` and writes the file's start. false, with
    // the file's error in *why, when the file cannot be made or written, or
    // the path names a link or anything but a regular file (UserFile).
    // With a `ring` the capture goes into a ring of files named from `path`
    // instead (RingFiles), its packets cut to fit them.
    bool start(const QString &path, const SessionWriter::Options &options, From from, QString *why,
               const RingLimits &ring = RingLimits());
    bool isRunning() const { return m_writer != nullptr; }
    // The file of the running capture, or of the last one.
    QString path() const { return m_path; }

    // Takes in what the record still buffers and ends the file complete.
    // false, with why, when that could not be written (the capture has ended
    // all the same, and failed() has not been emitted for it).
    bool stop(QString *why = nullptr);

signals:
    // Writing failed while the capture ran; it has ended. Not emitted by stop().
    void failed(const QString &why);

private:
    void take(qint64 first, qint64 count);
    void settle();
    QString error() const;
    void end();
    void fail();

    SessionRecord &m_record;
    std::unique_ptr<QIODevice> m_file;
    std::unique_ptr<SessionWriter> m_writer;
    QTimer m_settleTimer;
    QString m_path;
    bool m_stopping = false;
    QString m_stopFailure;
};
