/*
 * Builds the widgets of a progress window into one grid and formats the texts shown in them. The
 * formatting functions are static and keep no state, taking the counts and elapsed time on each
 * call.
 */
#include "progressfigures.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

ProgressFigures::ProgressFigures(QWidget *window)
{
    lblFile = new QLabel(window);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    bar = new QProgressBar(window);
    bar->setObjectName(QStringLiteral("barProgress"));
    bar->setRange(0, 1000);
    lblBytes = new QLabel(window);
    lblBytes->setObjectName(QStringLiteral("lblBytes"));
    lblRate = new QLabel(window);
    lblRate->setObjectName(QStringLiteral("lblRate"));
    lblLeft = new QLabel(window);
    lblLeft->setObjectName(QStringLiteral("lblLeft"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), window);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    grid = new QGridLayout(window);
    grid->addWidget(lblFile, 0, 0, 1, 3);
    grid->addWidget(bar, 1, 0, 1, 3);
    grid->addWidget(lblBytes, 2, 0);
    grid->addWidget(lblRate, 2, 1, Qt::AlignCenter);
    grid->addWidget(lblLeft, 2, 2, Qt::AlignRight);
    grid->addWidget(cmdCancel, 3, 2, Qt::AlignRight);
}

QString ProgressFigures::bytesText(qint64 done, qint64 total)
{
    // The English locale groups digits with commas whatever the system locale is, so 12288 becomes
    // "12,288".
    const QLocale c(QLocale::English);
    return QStringLiteral("%1 of %2 bytes").arg(c.toString(done), c.toString(total));
}

QString ProgressFigures::rateText(qint64 done, qint64 elapsedMs)
{
    if (elapsedMs <= 0)
        return QStringLiteral("-");
    // For example, 12288 bytes in 1000 ms gives 12288 per second, which is at least 1024, so the
    // text is "12.0 KiB/s".
    const double perSecond = double(done) * 1000.0 / double(elapsedMs);
    if (perSecond >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MiB/s").arg(perSecond / (1024.0 * 1024.0), 0, 'f', 1);
    if (perSecond >= 1024.0)
        return QStringLiteral("%1 KiB/s").arg(perSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 bytes/s").arg(qRound64(perSecond));
}

QString ProgressFigures::timeLeftText(qint64 done, qint64 total, qint64 elapsedMs)
{
    if (done >= total)
        return QStringLiteral("0:00 left");
    if (done <= 0 || elapsedMs <= 0)
        return QStringLiteral("time left unknown");
    // Extrapolates the rate so far and rounds to whole seconds: 12288 of 1048576 bytes after 1000
    // ms gives 1036288 × 1000 / 12288 / 1000 ≈ 84.3, so 84 s, which is "1:24 left".
    const qint64 seconds = qint64(double(total - done) * double(elapsedMs) / double(done) / 1000.0 + 0.5);
    // From an hour on, hours are shown with minutes and seconds padded to two digits: 3725 s gives
    // "1:02:05 left".
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3 left")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
