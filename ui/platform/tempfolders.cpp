/*
 * Names this process's private temporary folders, removes those left behind by processes that are
 * gone, and turns termination signals into a call from the event loop. The signal handler only
 * writes the signal's number into the pipe held in gSignalPipe; a socket notifier on the pipe's
 * read end drains it and calls the Quit callback kept in a function-local static.
 */
#include "platform/tempfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

QString PrivateTempTemplate(const QString& Root, const QString& Kind)
{
    // Root "/tmp", Kind "view" and pid 4242 give "/tmp/varnex-view-4242-XXXXXX".
    return QDir(Root).filePath(QString("varnex-%1-%2-XXXXXX").arg(Kind).arg(QCoreApplication::applicationPid()));
}

namespace {

// True unless the process Pid is known to be gone. A process of another
// user answers EPERM: it exists.
bool ProcessExists(pid_t Pid)
{
    // Signal 0 sends nothing; it only checks whether the process can be found.
    return ::kill(Pid, 0) == 0 || errno != ESRCH;
}

} // namespace

int RemoveStaleTempFolders(const QString& Root)
{
    // An empty Root would make QDir name the working folder.
    if (Root.isEmpty())
        return 0;
    // QTemporaryDir fills the six X with letters and digits.
    static const QRegularExpression kName("^varnex-(?:drag|view)-([0-9]{1,10})-[A-Za-z0-9]{6}$");
    const QDir root(Root);
    int removed = 0;
    for (const QString& name : root.entryList({"varnex-*"}, QDir::AllEntries | QDir::System | QDir::Hidden)) {
        const QRegularExpressionMatch m = kName.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        // Out-of-range numbers, this process's own folders and folders of living processes are all
        // kept.
        if (!ok || pid <= 0 || pid > qint64(INT32_MAX) || pid == QCoreApplication::applicationPid()
            || ProcessExists(pid_t(pid)))
            continue;
        const QString path = root.filePath(name);
        struct stat st {};
        // lstat does not follow a link, so a symlink with a matching name fails S_ISDIR; the
        // folder must also belong to the effective user.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Links inside are removed as links, never followed.
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

namespace {

// Read end [0], write end [1]; both stay -1 until the pipe is made.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int Signal)
{
    // Only what is safe in a signal handler: one write to the pipe.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

std::function<void(int)>& QuitCallback()
{
    static std::function<void(int)> quit;
    return quit;
}

} // namespace

void QuitOnTerminationSignals(std::function<void(int Signal)> Quit)
{
    QuitCallback() = std::move(Quit);
    // Already installed: only the callback changes.
    if (gSignalPipe[0] >= 0)
        return;
    // Non-blocking, so the handler's write never stalls and the drain loop ends once the pipe is
    // empty; close-on-exec, so started programs do not inherit it.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        int signal = 0;
        // Drains every pending byte; when several signals are queued, the last one is passed on.
        while (::read(gSignalPipe[0], &byte, 1) == 1)
            signal = byte;
        if (signal && QuitCallback())
            QuitCallback()(signal);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}
