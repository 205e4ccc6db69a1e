// "Play/View", the help document and the sound player, with a recording
// launcher and player, scripted boxes and small paks written byte by byte.
#include "pakfiles.h"
#include "scriptedprompter.h"
#include "testutil.h"
#include "platform/viewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using testutil::B;
using testutil::Bytes;

namespace {

// What the launcher or the player saw of the file at the moment it was
// handed over.
struct FileSeen {
    QString Path;
    bool Existed = false;
    QByteArray Contents;
    QString Folder;
    unsigned FolderMode = 0;
};

FileSeen Look(const QString& Path)
{
    FileSeen s;
    s.Path = Path;
    QFile f(Path);
    s.Existed = f.open(QIODevice::ReadOnly);
    if (s.Existed)
        s.Contents = f.readAll();
    s.Folder = QFileInfo(Path).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(s.Folder).constData(), &st) == 0)
        s.FolderMode = st.st_mode & 07777;
    return s;
}

class FakeLauncher : public Launcher {
public:
    Result Answer = Result::Ok;
    QList<FileSeen> Calls;

    Result Open(const QString& Path) override
    {
        Calls << Look(Path);
        return Answer;
    }
};

class FakePlayer : public SoundPlayer {
public:
    QList<FileSeen> Played;
    int EscPollsSeen = 0;

    void Play(const QString& Path, const std::function<bool()>& EscPoll) override
    {
        Played << Look(Path);
        if (EscPoll && EscPoll())
            ++EscPollsSeen;
    }
};

QByteArray Q(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

QStringList Entries(const QString& Dir)
{
    return QDir(Dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

const QString kInfo = QStringLiteral("Click to delete the temporaly file when you have finished viewing it.");

} // namespace

class TestViewer : public QObject {
    Q_OBJECT

    testutil::TempDir work_;     // the pak lives here
    testutil::TempDir tmp_;      // the system's temporary folder for these tests
    testutil::FakeServices services_;
    std::unique_ptr<pakfiles::PakArchive> pak_;
    QString tmpPath_;

    const Bytes wave_ = B(std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + "sound bytes");

    void view(const std::string& FullName, const std::string& Caption, ScriptedPrompter& Prompt,
              FakeLauncher& Launch, FakePlayer& Player)
    {
        ViewFile(*pak_, FullName, Caption, Prompt, Launch, Player, [] { return true; });
    }

private slots:
    void initTestCase()
    {
        tmpPath_ = QFileInfo(QString::fromStdString(tmp_.Path())).canonicalFilePath();
        qputenv("TMPDIR", QFile::encodeName(tmpPath_));
        QCOMPARE(QFileInfo(QDir::tempPath()).canonicalFilePath(), tmpPath_);

        testutil::PakBuilder b;
        b.Stored("sounds/hit.wav", wave_)
            .Packed("sounds/packed.wav", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, 7)
            .Stored("sounds/LOUD.WAV", wave_)
            .Stored("sounds/hit.Wav", wave_)
            .Stored("sounds/a.wav\\b", wave_)
            .Stored("sounds/x.wav.txt", wave_)
            .Stored("snd.wav/loop", wave_)
            .Packed("maps/e1m1.bsp", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, 7)
            .Stored("docs/README", "plain text")
            .Stored("docs/notes.txt", "some notes")
            // A back copy that reaches in front of the output.
            .Packed("maps/bad.bsp", {0xC0, 0x05, 0xFF}, 2);
        b.WriteTo(work_ / "test.pak");
        pak_ = std::make_unique<pakfiles::PakArchive>(services_);
        QCOMPARE(pak_->OpenPak(work_ / "test.pak"), pakfiles::kResultOk);
    }

    void cleanup()
    {
        // No view leaves anything behind in the temporary folder.
        QCOMPARE(Entries(tmpPath_), QStringList());
    }

    // Only an exact lower-case ".wav" extension goes to the sound player,
    // everything else to the desktop's application. Either way the entry is
    // unpacked into a file first, never held whole in memory, and that file
    // is gone when the command ends (see cleanup).
    void playOrLaunch_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("played");
        QTest::addColumn<QByteArray>("contents");
        const QByteArray wave = Q(wave_);
        QTest::newRow("lower case") << QByteArray("sounds/hit.wav") << true << wave;
        QTest::newRow("packed sound") << QByteArray("sounds/packed.wav") << true << QByteArray("abababa");
        QTest::newRow("upper case") << QByteArray("sounds/LOUD.WAV") << false << wave;
        QTest::newRow("mixed case") << QByteArray("sounds/hit.Wav") << false << wave;
        QTest::newRow("backslash after dot") << QByteArray("sounds/a.wav\\b") << false << wave;
        QTest::newRow("later extension") << QByteArray("sounds/x.wav.txt") << false << wave;
        QTest::newRow("slash after dot") << QByteArray("snd.wav/loop") << false << wave;
    }
    void playOrLaunch()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, played);
        QFETCH(QByteArray, contents);
        ScriptedPrompter prompt;
        FakeLauncher launch;
        FakePlayer player;
        view(name.toStdString(), "caption.wav", prompt, launch, player);
        QCOMPARE(player.Played.size(), played ? 1 : 0);
        QCOMPARE(launch.Calls.size(), played ? 0 : 1);
        const FileSeen s = played ? player.Played[0] : launch.Calls[0];
        QVERIFY(s.Existed);
        QCOMPARE(s.Contents, contents);
        QCOMPARE(QFileInfo(s.Path).fileName(), QStringLiteral("vnxt_caption.wav"));
        QCOMPARE(QFileInfo(s.Folder).absolutePath(), tmpPath_);
        QCOMPARE(s.FolderMode, 0700u);
        if (played) {
            QCOMPARE(player.EscPollsSeen, 1);  // the caller's Esc poll reaches the player
            QCOMPARE(prompt.Informations, QStringList());
        } else {
            QCOMPARE(prompt.Informations, QStringList{kInfo});
        }
        QCOMPARE(prompt.Errors, QStringList());
    }

    void tempFileLivesInFreshPrivateFolder()
    {
        ScriptedPrompter prompt;
        FakeLauncher launch;
        FakePlayer player;
        view("maps/e1m1.bsp", "e1m1.bsp", prompt, launch, player);
        QCOMPARE(launch.Calls.size(), 1);
        // A copy: the second view below appends to the list.
        const FileSeen s = launch.Calls[0];
        QCOMPARE(QFileInfo(s.Path).fileName(), QStringLiteral("vnxt_e1m1.bsp"));
        QCOMPARE(QFileInfo(s.Folder).absolutePath(), tmpPath_);
        QCOMPARE(s.FolderMode, 0700u);
        QVERIFY(s.Existed);
        QCOMPARE(s.Contents, QByteArray("abababa"));  // unpacked, not the stored stream
        QCOMPARE(prompt.Informations, QStringList{kInfo});
        QCOMPARE(prompt.Errors, QStringList());
        QVERIFY(!QFileInfo::exists(s.Path));
        QVERIFY(!QFileInfo::exists(s.Folder));

        // A second view gets a folder of its own.
        view("maps/e1m1.bsp", "e1m1.bsp", prompt, launch, player);
        QCOMPARE(launch.Calls.size(), 2);
        QVERIFY(launch.Calls[1].Folder != s.Folder);
    }

    // Each failure shows its box, then the information box, then the file goes.
    void launchFailures_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("caption");
        QTest::addColumn<QString>("error");
        QTest::newRow("no application") << int(Launcher::Result::NoApplication) << QByteArray("maps/e1m1.bsp")
                                        << QByteArray("e1m1.bsp")
                                        << QStringLiteral("There is no application associated with .bsp.");
        QTest::newRow("no application, no extension")
            << int(Launcher::Result::NoApplication) << QByteArray("docs/README") << QByteArray("README")
            << QStringLiteral("There is no application associated with .");
        QTest::newRow("failed") << int(Launcher::Result::Failed) << QByteArray("maps/e1m1.bsp")
                                << QByteArray("e1m1.bsp") << QStringLiteral("Error launching file maps/e1m1.bsp.");
    }
    void launchFailures()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, caption);
        QFETCH(QString, error);
        ScriptedPrompter prompt;
        FakeLauncher launch;
        launch.Answer = Launcher::Result(answer);
        FakePlayer player;
        view(name.toStdString(), caption.toStdString(), prompt, launch, player);
        QCOMPARE(prompt.Errors, QStringList{error});
        QCOMPARE(prompt.Informations, QStringList{kInfo});
        QCOMPARE(launch.Calls.size(), 1);
        QVERIFY(!QFileInfo::exists(launch.Calls[0].Path));
    }

    // Whatever the caption holds, the file is one plain name directly inside
    // the private folder.
    void hostileCaptionsStayInside_data()
    {
        QTest::addColumn<QByteArray>("caption");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("parent steps") << QByteArray("../../x") << QStringLiteral("vnxt_.._.._x");
        QTest::newRow("slash") << QByteArray("a/b") << QStringLiteral("vnxt_a_b");
        QTest::newRow("backslashes") << QByteArray("a\\..\\b") << QStringLiteral("vnxt_a_.._b");
        QTest::newRow("dot dot") << QByteArray("..") << QStringLiteral("vnxt_..");
        QTest::newRow("dot") << QByteArray(".") << QStringLiteral("vnxt_.");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("vnxt_");
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << QStringLiteral("vnxt__etc_passwd");
        QTest::newRow("NUL") << QByteArray("a\0/b", 4) << QStringLiteral("vnxt_a__b");
        QTest::newRow("UTF-8 kept") << QByteArray("caf\xc3\xa9.txt") << QStringLiteral("vnxt_caf\u00e9.txt");
        QTest::newRow("raw bytes") << QByteArray("\xff\xfe.txt") << QStringLiteral("vnxt_\ufffd\ufffd.txt");
    }
    void hostileCaptionsStayInside()
    {
        QFETCH(QByteArray, caption);
        QFETCH(QString, fileName);
        QCOMPARE(TempViewFileName(caption.toStdString()), fileName);

        ScriptedPrompter prompt;
        FakeLauncher launch;
        FakePlayer player;
        view("docs/notes.txt", caption.toStdString(), prompt, launch, player);
        QCOMPARE(launch.Calls.size(), 1);
        const FileSeen& s = launch.Calls[0];
        QCOMPARE(QFileInfo(s.Path).fileName(), fileName);
        QCOMPARE(QFileInfo(s.Folder).absolutePath(), tmpPath_);
        QVERIFY(s.Existed);
        QCOMPARE(s.Contents, QByteArray("some notes"));
        QCOMPARE(Entries(s.Folder), QStringList());  // already gone: nothing else was written there
        QVERIFY(!QFileInfo::exists(s.Folder));
    }

    // An entry the engine cannot unpack ends the command before the launch;
    // the private folder goes with it.
    void unpackErrorEndsCommand()
    {
        ScriptedPrompter prompt;
        FakeLauncher launch;
        FakePlayer player;
        QVERIFY_THROWS_EXCEPTION(pakfiles::PakError, view("maps/bad.bsp", "bad.bsp", prompt, launch, player));
        QCOMPARE(launch.Calls.size(), 0);
        QCOMPARE(prompt.Errors, QStringList());
        QCOMPARE(prompt.Informations, QStringList());
    }

    void help_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("opened") << true << int(Launcher::Result::Ok) << QStringList();
        QTest::newRow("no viewer") << true << int(Launcher::Result::NoApplication)
                                   << QStringList{"No html viewer installed, you can get those for free!!"};
        QTest::newRow("failed") << true << int(Launcher::Result::Failed) << QStringList{"Error launching help"};
        QTest::newRow("missing") << false << int(Launcher::Result::Ok) << QStringList{"Error launching help"};
    }
    void help()
    {
        QFETCH(bool, present);
        QFETCH(int, answer);
        QFETCH(QStringList, errors);
        testutil::TempDir exeDir;
        if (present)
            testutil::WriteFile(exeDir / "readme.htm", "<html></html>");
        ScriptedPrompter prompt;
        FakeLauncher launch;
        launch.Answer = Launcher::Result(answer);
        OpenHelp(QString::fromStdString(exeDir.Path()), prompt, launch);
        QCOMPARE(prompt.Errors, errors);
        QCOMPARE(launch.Calls.size(), present ? 1 : 0);
        if (present)
            QCOMPARE(launch.Calls[0].Path, QString::fromStdString(exeDir / "readme.htm"));
    }

    // Installed, the manual is in share/doc/varnex of the prefix; one beside
    // the program (a build folder) comes first.
    void helpInstalled()
    {
        testutil::TempDir prefix;
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "share/doc/varnex");
        const QString bin = QString::fromStdString(prefix / "bin");
        QCOMPARE(HelpDocumentPath(bin), bin + "/readme.htm");  // neither: the command reports it
        testutil::WriteFile(prefix / "share/doc/varnex/readme.htm", "<html></html>");
        ScriptedPrompter prompt;
        FakeLauncher launch;
        OpenHelp(bin, prompt, launch);
        QCOMPARE(prompt.Errors, QStringList());
        QCOMPARE(launch.Calls.size(), 1);
        QCOMPARE(launch.Calls[0].Path, QString::fromStdString(prefix / "share/doc/varnex/readme.htm"));
        testutil::WriteFile(prefix / "bin/readme.htm", "<html></html>");
        QCOMPARE(HelpDocumentPath(bin), bin + "/readme.htm");
    }

    // With no temporary folder to make the private folder in, the command
    // ends with an error naming it before anything is written or launched
    // (and nothing lands in the working folder instead).
    void noTemporaryFolder()
    {
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmpPath_ + "/missing"));
        ScriptedPrompter prompt;
        FakeLauncher launch;
        FakePlayer player;
        bool threw = false;
        try {
            view("docs/notes.txt", "notes.txt", prompt, launch, player);
        } catch (const pakfiles::PakError& e) {
            threw = QByteArray(e.what()).contains("missing");
        }
        qputenv("TMPDIR", saved);
        QVERIFY(threw);
        QCOMPARE(QDir::current().entryList({"varnex-view-*"}, QDir::AllEntries), QStringList());
        QCOMPARE(launch.Calls.size(), 0);
        QCOMPARE(prompt.Informations, QStringList());
    }

    // The desktop launcher asks the association database (a stand-in
    // xdg-mime here) for the type's application: an empty answer means there
    // is none; otherwise it hands the file to the desktop, which the
    // offscreen platform refuses. A missing file is a failure without asking.
    void desktopLauncher_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("asked");
        QTest::newRow("no application") << "notes.txt" << QByteArray() << int(Launcher::Result::NoApplication)
                                        << "query default text/plain";
        QTest::newRow("application, launch refused") << "notes.txt" << QByteArray("editor.desktop")
                                                     << int(Launcher::Result::Failed) << "query default text/plain";
        QTest::newRow("missing file") << "" << QByteArray() << int(Launcher::Result::Failed) << "";
    }
    void desktopLauncher()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, answer);
        QFETCH(int, result);
        QFETCH(QString, asked);
        testutil::TempDir bin;
        const QString log = QString::fromStdString(bin / "asked");
        testutil::WriteFile(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" > '" + log.toStdString() + "'\nprintf '%s' '"
                                                  + answer.toStdString() + "'\n");
        QFile(QString::fromStdString(bin / "xdg-mime")).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        testutil::TempDir dir;
        QString path = QString::fromStdString(dir / "no-such-file.txt");
        if (!file.isEmpty()) {
            path = QString::fromStdString(dir / file.toStdString());
            testutil::WriteFile(path.toStdString(), "text");
        }

        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(QString::fromStdString(bin.Path())) + ":" + savedPath);
        DesktopLauncher launch;
        const Launcher::Result got = launch.Open(path);
        qputenv("PATH", savedPath);

        QCOMPARE(int(got), result);
        QFile asks(log);
        QCOMPARE(asks.open(QIODevice::ReadOnly) ? QString::fromUtf8(asks.readAll()).trimmed() : QString(), asked);
    }

    // Whatever the machine's audio, Play comes back: with Esc pressed at once,
    // for a file that is no sound at all, an empty one and a missing one.
    void soundPlayerReturns()
    {
        testutil::TempDir dir;
        testutil::WriteFile(dir / "sound.wav", wave_);
        testutil::WriteFile(dir / "text.wav", "not a sound");
        testutil::WriteFile(dir / "empty.wav", "");
        QtSoundPlayer player;
        // Esc held down from the start: whatever the file and whether or not
        // there is a sound device, Play returns at the first look at Esc at
        // the latest, and an empty file is not even started.
        struct Case {
            const char* name;
            int maxPolls;
        } cases[] = {{"sound.wav", 1}, {"text.wav", 1}, {"empty.wav", 0}, {"missing.wav", 1}};
        for (const Case& c : cases) {
            int polls = 0;
            player.Play(QString::fromStdString(dir / c.name), [&] {
                ++polls;
                return true;
            });
            QVERIFY2(polls <= c.maxPolls, c.name);
        }
        QVERIFY(testutil::ReadFile(dir / "sound.wav") == wave_);
    }
};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
