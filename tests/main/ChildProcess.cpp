/*
 * Starts a program, waits for it within a time limit and hands back its exit code and output. Both
 * public functions share the same start and finish steps. The signalled run puts a reading loop
 * between them and passes on the output read so far and the time that is left.
 */
#include "tests/main/ChildProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>

namespace {

void startChildProcess(QProcess& process, const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, const QString& workingDirectory)
{
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.start(program, arguments);
}

// The out argument holds output the caller has already taken from the process, which a later read
// would not return again.
ChildProcessResult finishChildProcess(QProcess& process, const QString& program, int timeoutMs, QByteArray out = {})
{
    ChildProcessResult result;
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the killed child to be gone before the caller's QProcess is destroyed.
        process.waitForFinished();
        result.err = QStringLiteral("%1 did not finish normally").arg(program.section(u'/', -1));
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(out + process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

ChildProcessResult runChildProcess(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs, const QString& workingDirectory)
{
    QProcess process;
    startChildProcess(process, program, arguments, environment, workingDirectory);
    return finishChildProcess(process, program, timeoutMs);
}

ChildProcessResult runSignalledChildProcess(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, const QString& ready, int signalNumber, int timeoutMs,
    const QString& workingDirectory)
{
    QProcess process;
    startChildProcess(process, program, arguments, environment, workingDirectory);
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    // Searches all the output gathered so far, so ready is found even when it arrives split over
    // two reads.
    while (!out.contains(ready.toUtf8()) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        out += process.readAllStandardOutput();
    }
    // The state is checked because processId() is 0 once the child has ended, and kill with 0
    // would signal the caller's own process group.
    if (out.contains(ready.toUtf8()) && process.state() == QProcess::Running) {
        ::kill(pid_t(process.processId()), signalNumber);
    }
    return finishChildProcess(process, program, int(std::max<qint64>(deadline.remainingTime(), 1)), out);
}
