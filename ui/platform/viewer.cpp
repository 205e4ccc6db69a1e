#include "platform/viewer.h"

#include "pakfiles.h"
#include "platform/displayname.h"
#include "platform/prompter.h"
#include "platform/tempfolders.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

QString TempViewFileName(const std::string& Caption)
{
    // The disk name must be text the desktop application can be handed, so
    // the caption's bytes are read as the file system's encoding; a byte that
    // is no valid character there becomes U+FFFD. Separators and NUL become
    // "_". With the fixed prefix the result can never be "." or "..", so it
    // is always one plain name inside the folder it is joined to.
    QString name = QFile::decodeName(QByteArray(Caption.data(), qsizetype(Caption.size())));
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    return QStringLiteral("vnxt_") + name;
}

void ViewFile(pakfiles::PakArchive& Pak, const std::string& FullName, const std::string& Caption,
              Prompter& Prompt, Launcher& Launch, SoundPlayer& Player, const std::function<bool()>& EscPoll,
              const std::function<void()>& Copied)
{
    const bool sound = pakfiles::NameExtension(FullName) == ".wav";

    // Qt reports no temporary folder (an empty path) when TMPDIR names one
    // that does not exist; a relative template would then land in the
    // working folder.
    const QString tempRoot = QDir::tempPath();
    if (tempRoot.isEmpty() || !QDir::isAbsolutePath(tempRoot)) {
        const QByteArray named = qEnvironmentVariableIsEmpty("TMPDIR") ? QByteArray("/tmp") : qgetenv("TMPDIR");
        throw pakfiles::PakError("Cannot create a temporary folder: the temporary folder " + named.toStdString()
                                 + " does not exist");
    }
    // A folder of our own, made for this one view and readable only by the
    // user (mode 0700): nobody else can plant a file or a link under the name
    // we are about to write.
    QTemporaryDir folder(PrivateTempTemplate(tempRoot, QStringLiteral("view")));
    if (!folder.isValid())
        throw pakfiles::PakError("Cannot create a temporary folder in " + QFile::encodeName(tempRoot).toStdString() + ": "
                                 + folder.errorString().toStdString());

    const QString name = TempViewFileName(Caption);
    const QString path = QDir(folder.path()).filePath(name);
    // The engine streams the entry to disk through a bounded buffer, so no
    // view holds a whole entry in memory, whatever its size; the sound
    // player reads the file too.
    const int saved = Pak.SaveEntryAs(FullName, QFile::encodeName(path).toStdString());
    if (Copied)
        Copied();

    if (sound) {
        if (saved == pakfiles::kResultOk)
            Player.Play(path, EscPoll);
        // The private folder is removed with the file as it goes out of scope.
        return;
    }

    switch (Launch.Open(path)) {
    case Launcher::Result::Ok:
        break;
    case Launcher::Result::NoApplication: {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot < 0 ? QString() : name.mid(dot);
        Prompt.ErrorBox(QStringLiteral("There is no application associated with %1.").arg(ext));
        break;
    }
    case Launcher::Result::Failed:
        Prompt.ErrorBox(QStringLiteral("Error launching file %1.").arg(DisplayName(QByteArray::fromStdString(FullName))));
        break;
    }

    Prompt.Information(QStringLiteral("Click to delete the temporaly file when you have finished viewing it."));

    // A viewer that still holds the file may keep it; nothing is reported.
    QFile::remove(path);
    folder.remove();
}

QString HelpDocumentPath(const QString& ExeDir)
{
    const QString beside = QDir(ExeDir).filePath(QStringLiteral("readme.htm"));
#ifdef VARNEX_DOC_FROM_BIN
    // Installed, the manual lives in the documentation folder of the prefix
    // the program was installed into.
    if (!QFileInfo(beside).isFile()) {
        const QString installed =
            QDir::cleanPath(QDir(ExeDir).filePath(QStringLiteral(VARNEX_DOC_FROM_BIN "/readme.htm")));
        if (QFileInfo(installed).isFile())
            return installed;
    }
#endif
    return beside;
}

void OpenHelp(const QString& ExeDir, Prompter& Prompt, Launcher& Launch)
{
    const QString path = HelpDocumentPath(ExeDir);
    if (!QFileInfo(path).isFile()) {
        Prompt.ErrorBox(QStringLiteral("Error launching help"));
        return;
    }
    switch (Launch.Open(path)) {
    case Launcher::Result::Ok:
        break;
    case Launcher::Result::NoApplication:
        Prompt.ErrorBox(QStringLiteral("No html viewer installed, you can get those for free!!"));
        break;
    case Launcher::Result::Failed:
        Prompt.ErrorBox(QStringLiteral("Error launching help"));
        break;
    }
}

Launcher::Result DesktopLauncher::Open(const QString& Path)
{
    const QFileInfo info(Path);
    if (!info.isFile())
        return Result::Failed;

    // Ask the desktop's association database which application opens this
    // type; an empty answer means none does. The type name goes in as one
    // argument, never through a shell. When the tool is missing we cannot
    // tell, and the launch below decides.
    const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
    if (query.waitForStarted(2000) && query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit
        && query.exitCode() == 0 && query.readAllStandardOutput().trimmed().isEmpty())
        return Result::NoApplication;

    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())) ? Result::Ok : Result::Failed;
}

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer()
{
    Stop();
}

bool QtSoundPlayer::Start(const QByteArray& Pcm, int Rate, int Channels)
{
    Stop();
    if (QMediaDevices::audioOutputs().isEmpty())
        return false;
    // Nothing to hear is no fault of the output.
    if (Pcm.isEmpty() || Rate <= 0 || Channels <= 0)
        return true;
    QAudioFormat format;
    format.setSampleRate(Rate);
    format.setChannelCount(Channels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!device.isFormatSupported(format))
        return false;
    pcm_ = Pcm;
    buffer_ = std::make_unique<QBuffer>(&pcm_);
    buffer_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->start(buffer_.get());
    return sink_->error() == QAudio::NoError;
}

void QtSoundPlayer::Stop()
{
    if (sink_)
        sink_->stop();
    sink_.reset();
    buffer_.reset();
    pcm_.clear();
}

void QtSoundPlayer::Play(const QString& Path, const std::function<bool()>& EscPoll)
{
    // Without an output device there is nothing to hear, and some backends
    // misbehave when asked to play anyway.
    if (QFileInfo(Path).size() == 0 || QMediaDevices::audioOutputs().isEmpty())
        return;

    QAudioOutput output;
    QMediaPlayer player;
    player.setAudioOutput(&output);

    QEventLoop loop;
    QElapsedTimer sinceStart, sinceProgress, sincePlaying;
    sinceStart.start();
    sinceProgress.start();
    bool playing = false, done = false;

    // A quit before exec() would be lost, hence the flag.
    auto finish = [&] {
        done = true;
        loop.quit();
    };
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus S) {
        sinceProgress.restart();
        if (S == QMediaPlayer::EndOfMedia || S == QMediaPlayer::InvalidMedia)
            finish();
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, [&] { finish(); });
    QObject::connect(&player, &QMediaPlayer::playbackStateChanged, &loop, [&](QMediaPlayer::PlaybackState S) {
        sinceProgress.restart();
        if (S == QMediaPlayer::PlayingState && !playing) {
            playing = true;
            sincePlaying.start();
        } else if (S == QMediaPlayer::StoppedState && playing) {
            finish();
        }
    });
    QObject::connect(&player, &QMediaPlayer::positionChanged, &loop, [&] { sinceProgress.restart(); });

    // A backend that never answers must not keep the command waiting: loading
    // gets a few seconds, playing gets the sound's length and a margin, or
    // (length unknown) runs while the position keeps moving.
    constexpr qint64 kLoadLimitMs = 10000, kMarginMs = 5000;
    QTimer watch;
    watch.setInterval(30);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (EscPoll && EscPoll()) {
            finish();
            return;
        }
        if (!playing) {
            if (sinceStart.elapsed() > kLoadLimitMs)
                finish();
        } else if (player.duration() > 0) {
            if (sincePlaying.elapsed() > player.duration() + kMarginMs)
                finish();
        } else if (sinceProgress.elapsed() > kMarginMs) {
            finish();
        }
    });

    player.setSource(QUrl::fromLocalFile(QFileInfo(Path).absoluteFilePath()));
    player.play();
    watch.start();
    if (!done)
        loop.exec();
    watch.stop();
    player.stop();
}
