// Viewing stored files: the entry is unpacked into a private temporary copy;
// a stored ".wav" plays from it, anything else opens in the desktop's default
// application. Also the help document. The launcher and the player are
// interfaces so the tests can replace them.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class Prompter;
namespace pakfiles { class PakArchive; }

class Launcher {
public:
    enum class Result { Ok, NoApplication, Failed };
    virtual ~Launcher() = default;
    // Opens Path with the desktop's default application for its type.
    virtual Result Open(const QString& Path) = 0;
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Plays the RIFF/WAVE file at Path; returns when the sound has finished
    // or EscPoll() returned true. The window keeps painting meanwhile.
    virtual void Play(const QString& Path, const std::function<bool()>& EscPoll) = 0;
    // Plays Pcm, interleaved signed 16-bit samples, from memory and returns
    // at once (the preview pane's Play); a sound started before stops first.
    // False when there is no output to play it on (players without one do
    // nothing).
    virtual bool Start(const QByteArray& Pcm, int Rate, int Channels)
    {
        (void)Pcm, (void)Rate, (void)Channels;
        return false;
    }
    virtual void Stop() {}
};

// The desktop's default application (xdg), through Qt's desktop services.
class DesktopLauncher : public Launcher {
public:
    Result Open(const QString& Path) override;
};

class QAudioSink;
class QBuffer;

// Qt Multimedia playback from a file, and of samples from memory.
class QtSoundPlayer : public SoundPlayer {
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    void Play(const QString& Path, const std::function<bool()>& EscPoll) override;
    bool Start(const QByteArray& Pcm, int Rate, int Channels) override;
    void Stop() override;

private:
    QByteArray pcm_;
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QAudioSink> sink_;
};

// "vnxt_" + Caption with every character the disk would take as a separator
// or a parent-folder step replaced, so the result is one plain file name.
QString TempViewFileName(const std::string& Caption);

// The "Play/View" command for one file item: FullName is the entry's full pak
// name, Caption the item's short name. PakError from the engine propagates.
// Copied, when given, is called once the copy is made and the pak no longer
// read.
void ViewFile(pakfiles::PakArchive& Pak, const std::string& FullName, const std::string& Caption,
              Prompter& Prompt, Launcher& Launch, SoundPlayer& Player, const std::function<bool()>& EscPoll,
              const std::function<void()>& Copied = {});

// The manual: ExeDir + "/readme.htm", or when that is missing the installed
// one in the documentation folder seen from ExeDir.
QString HelpDocumentPath(const QString& ExeDir);
// Help "&Contents": opens HelpDocumentPath(ExeDir) with the launcher.
void OpenHelp(const QString& ExeDir, Prompter& Prompt, Launcher& Launch);
