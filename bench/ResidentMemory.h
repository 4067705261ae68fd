#pragma once

// The process's resident memory, from /proc/self/status, in MiB: "VmHWM"
// its peak, "VmRSS" what is resident now; and the peak reset to what is
// resident now, so that one stage of a run has a peak of its own.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

inline double residentMiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':'))) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return 0;
}

inline double peakResidentMiB()
{
    return residentMiB("VmHWM");
}

inline void resetPeakResident()
{
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}
