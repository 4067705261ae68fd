#pragma once

// Runs a program of the build (the host, a copy of it) to its end, as tests
// that check a whole command do.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ChildProcessResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A run that does not end normally within the time is killed and answers
// exit code -1 with err saying so.
ChildProcessResult runChildProcess(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs = 120000, const QString& workingDirectory = {});

// As runChildProcess, and once the program's standard output holds ready,
// sends it signalNumber: what a user's Ctrl+C or a service manager's stop does.
ChildProcessResult runSignalledChildProcess(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, const QString& ready, int signalNumber, int timeoutMs = 120000,
    const QString& workingDirectory = {});
