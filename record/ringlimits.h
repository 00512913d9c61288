#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The shape of a rotating capture: how many files it keeps at most and how
// large each may grow, as the user gives it ("10x100MB"). No files: one file,
// no rotation.
struct RingLimits
{
    // Fewer than two would throw the only file away when it is full.
    static constexpr int MinFiles = 2;
    static constexpr int MaxFiles = 99999;
    // A file must hold its header, the line state and a few packets.
    static constexpr qint64 MinBytes = 10000;
    static constexpr qint64 MaxBytes = qint64(1) << 50;

    int files = 0;
    qint64 bytes = 0;

    bool isOn() const { return files > 0; }

    // "N x SIZE" ("10x100MB", "4x20kB", "3 x 1.5GiB"): a whole N from
    // MinFiles to MaxFiles, SIZE a number with a unit, B, kB, MB, GB (powers
    // of 1000) or KiB, MiB, GiB (powers of 1024), any case, from MinBytes to
    // MaxBytes. nullopt, with one line in *why, for anything else.
    static std::optional<RingLimits> parse(const QString &text, QString *why);
    // "10 files of at most 100 MB".
    QString text() const;
    // Bytes as the user reads them: "100 MB", "20 kB", "1.5 GB", "512 B".
    static QString sizeText(qint64 bytes);
};
