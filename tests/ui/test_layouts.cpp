// The record layouts in the window: a new pak takes the layout of the save
// dialog's filter, the status bar and the title name it, and File >
// Convert to... writes the open pak in another layout and opens it.
#include "windowfixture.h"

#include <QtTest>

using namespace testutil;

class TestLayouts : public QObject {
    Q_OBJECT
private slots:
    void newPakTakesTheFiltersLayout();
    void convertWritesTheNewLayoutAndOpensIt();
    void aPakOfDoubtfulLayoutIsSaidOnce();
};

void TestLayouts::newPakTakesTheFiltersLayout()
{
    struct Case {
        int filter, bits;
        const char* status;
        const char* title;
    } cases[] = {
        {0, 72, "72-byte records", "Varnex"},
        {1, 72, "72-byte records", "Varnex"},  // All Files
        {2, 64, "64-byte records", "Varnex \u2013 64-byte records"},
        {3, 128, "128-byte records", "Varnex \u2013 128-byte records"},
    };
    for (const Case& c : cases) {
        Window w;
        const std::string path = w.Dir / "new.pak";
        w.Prompt.FileAnswers.enqueue(QString::fromStdString(path));
        w.Prompt.FilterAnswers.enqueue(c.filter);
        w.Acts().Newpak1->trigger();
        QVERIFY(w.Main->Pak().IsOpen());
        QCOMPARE(w.Main->Pak().Codec().Bits, c.bits);
        QCOMPARE(w.Child<QLabel>("StatusPanel2")->text(), QString(c.status));
        QCOMPARE(w.Main->windowTitle(), QString(c.title));
        // Files added go into records of that layout.
        WriteFile(w.Dir / "src/a.txt", "abc");
        QVERIFY(w.Session().ImportPaths({QString::fromStdString(w.Dir / "src/a.txt")}, QByteArray()));
        QCOMPARE(ReadFile(path), PakBuilder().Layout(c.bits).Stored("a.txt", "abc").Build());
    }
}

void TestLayouts::convertWritesTheNewLayoutAndOpensIt()
{
    Window w;
    PakBuilder pak;
    pak.Stored("maps/a.bsp", "aaaa").Packed("p.bsp", Bytes{0x02, 'a', 'b', 'c', 0xFF}, 3);
    w.OpenPak(pak);
    QCOMPARE(w.Main->windowTitle(), QString("Varnex"));
    QVERIFY(w.Acts().Convertto1->isEnabled());
    const Bytes before = ReadFile(w.PakPath());

    const std::string out = w.Dir / "out.sin";
    w.Prompt.FileAnswers.enqueue(QString::fromStdString(out));
    w.Prompt.FilterAnswers.enqueue(2);
    w.Acts().Convertto1->trigger();
    QVERIFY(w.Prompt.Errors.isEmpty());
    QCOMPARE(w.Prompt.FileDialogs.last(),
             QString("save|Convert to|Pak files, 72-byte records, Corvane's own (*.pak)|*.pak"
                     "|Pak files, 64-byte records (*.pak)|*.pak|SPAK files, 128-byte records (*.sin)|*.sin|.pak"));
    QCOMPARE(ReadFile(out), PakBuilder().Layout(128).Stored("maps/a.bsp", "aaaa").Stored("p.bsp", "abc").Build());
    QCOMPARE(ReadFile(w.PakPath()), before);
    QCOMPARE(w.Main->Pak().PakFileName(), out);
    QCOMPARE(w.Main->windowTitle(), QString("Varnex \u2013 128-byte records"));
    QCOMPARE(w.Captions(), QList<QByteArray>({"maps", "p.bsp"}));
    QVERIFY(!w.Child<QFrame>("BusyPanel")->isVisible());

    // Names too long for the target: asked, and No writes nothing.
    PakBuilder wide;
    wide.Layout(128).Stored(std::string(70, 'w'), "w").Stored("s", "s");
    w.OpenPak(wide);
    w.Prompt.YesNoAnswers.enqueue(false);
    w.Prompt.FileAnswers.enqueue(QString::fromStdString(w.Dir / "narrow.pak"));
    w.Acts().Convertto1->trigger();
    QCOMPARE(w.Prompt.Questions.last(), QString("1 names are longer than the 56 bytes of 72-byte records. Leave them out?"));
    QVERIFY(!pakfiles::FileExists(w.Dir / "narrow.pak"));
    QCOMPARE(w.Main->Pak().Codec().Bits, 128);
}

// Nine 64-byte records, one with a control byte in its name: the Messages
// pane says once how it was read, also when it is read again after a change.
void TestLayouts::aPakOfDoubtfulLayoutIsSaidOnce()
{
    Window w;
    PakBuilder pak;
    pak.Layout(64);
    for (int i = 0; i < 9; ++i)
        pak.Stored(i == 3 ? std::string("c\x01") : "f" + std::to_string(i), "d");
    w.OpenPak(pak);
    QCOMPARE(w.Main->Pak().Codec().Bits, 64);
    const QString notice = QString::fromStdString(w.PakPath()) +
                           ": its directory of 576 bytes holds records that no layout reads plausibly; read as "
                           "64-byte records";
    QCOMPARE(w.LogLines().count(notice), 1);
    QVERIFY(w.Prompt.Errors.isEmpty());
    const pakfiles::OpResult r = w.Session().RenameAndSave({{false, "f0", "g0"}});
    QCOMPARE(r.Done, int64_t(1));
    QCOMPARE(w.Main->Pak().Codec().Bits, 64);
    QCOMPARE(w.LogLines().count(notice), 1);
}

QTEST_MAIN(TestLayouts)
#include "test_layouts.moc"
