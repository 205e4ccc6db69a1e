// The settings file: reading at start-up, writing at close only, and leaving
// everything else in the file alone.
#include "platform/inifile.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTest>

namespace {

// Gives the whole file as bytes, or an empty array when it cannot be opened, so a file that was
// never written compares equal to empty text instead of failing here.
QByteArray Slurp(const std::string& Path)
{
    QFile f(QString::fromStdString(Path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Put(const std::string& Path, const QByteArray& Text)
{
    testutil::WriteFile(Path, Text.toStdString());
}

} // namespace

// QTest runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name without that ending fetches one at a time.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void integerValues_data();
    void integerValues();
    void defaultsWrittenAtClose();
    void valuesReadAndOtherLinesKept();
    void iconModeOutOfRange();
    void sortOrderEncoding_data();
    void sortOrderEncoding();
    void exitWritesNothing();
    void unwritableFileStillCloses();
    void viewTogglesAndOptions();
    void settingsPathOfExecutable();
    void userFileWhenProgramFolderUnwritable();
};

void TestSettings::integerValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");  // -999: no integer
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("decimal") << QByteArray("5") << 5;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    // Blanks around the number are trimmed, so " 7 " gives 7.
    QTest::newRow("blanks") << QByteArray(" 7 ") << 7;
    QTest::newRow("hex") << QByteArray("0x1") << 1;
    // The hex prefix is matched in either case: "0X1f" gives 31.
    QTest::newRow("hex upper") << QByteArray("0X1f") << 31;
    // From here on the whole text must be a number. A prefix with no digits, a word, digits
    // followed by letters, empty text or a non-hex digit give no value, and no leading part is
    // kept, so "12a" does not give 12.
    QTest::newRow("bare 0x") << QByteArray("0x") << -999;
    QTest::newRow("word") << QByteArray("yes") << -999;
    QTest::newRow("trailing letters") << QByteArray("12a") << -999;
    QTest::newRow("empty") << QByteArray("") << -999;
    QTest::newRow("bad hex digit") << QByteArray("0x1g") << -999;
}

void TestSettings::integerValues()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    // value_or turns the empty result into -999, so failing rows compare the same way as number
    // rows.
    QCOMPARE(IniFile::ParseInteger(text).value_or(-999), value);
}

// With no settings file, the window starts at its defaults. The file is made only at close:
// [Confirm] then [Interface], with a blank line between them and LF line ends.
void TestSettings::defaultsWrittenAtClose()
{
    Window w;
    TMainForm& m = *w.Main;
    for (QCheckBox* c : {w.Options->CheckConfirmDelete, w.Options->CheckConfirmOverwrite, w.Options->CheckConfirmUpdate})
        QVERIFY(c->isChecked());
    QVERIFY(m.TreeVisible() && m.StatusBarVisible() && m.MessagesVisible());
    QCOMPARE(m.ViewStyle(), 2);
    QVERIFY(w.Acts().List1->isChecked());
    // Reading the settings at start-up creates nothing on disk.
    QVERIFY(!w.Exists("varnex.ini"));

    QVERIFY(m.close());
    QCOMPARE(Slurp(w.Dir / "varnex.ini"), QByteArray("[Confirm]\nDelete=1\nOverWrite=1\nUpdate=1\n\n"
                                                     "[Interface]\nTree=1\nStatusBar=1\nMessages=1\nIconMode=2\n"));
    QVERIFY(w.Prompt.Errors.isEmpty());
}

// Section and key names match without regard to case, and blanks around '=' are ignored. Values
// are written back in plain form, while the comment, blank lines, the unknown Extra key, [Other]
// and the CRLF ends stay as they were.
void TestSettings::valuesReadAndOtherLinesKept()
{
    Window probe;  // only for its folder
    const std::string ini = probe.Dir / "own.ini";
    const QByteArray text = "; kept comment\r\n"
                            "[Other]\r\n"
                            "Tree=0\r\n"
                            "\r\n"
                            "[interface]\r\n"
                            "tree = 0\r\n"
                            "StatusBar=5\r\n"
                            "Messages=word\r\n"
                            "Extra=keep me\r\n"
                            "IconMode=0x3\r\n"
                            "\r\n"
                            "[Confirm]\r\n"
                            "OverWrite=0\r\n"
                            "Update=0x0\r\n";
    // The file must exist before the window is built, because settings are read only at start-up.
    Put(ini, text);
    Window w(QString::fromStdString(ini));
    TMainForm& m = *w.Main;
    // "tree = 0" under "[interface]" is read. Tree=0 under [Other] is a different section.
    QVERIFY(!m.TreeVisible());
    QVERIFY(!w.Acts().TreeView2->isChecked());
    QVERIFY(m.StatusBarVisible());  // 5 counts as true
    QVERIFY(m.MessagesVisible());   // a word gives the default
    // "0x3" is read as hex, giving style 3, the Details view.
    QCOMPARE(m.ViewStyle(), 3);
    QVERIFY(w.Acts().Details1->isChecked());
    QVERIFY(w.Options->CheckConfirmDelete->isChecked());  // missing key
    QVERIFY(!w.Options->CheckConfirmOverwrite->isChecked());
    QVERIFY(!w.Options->CheckConfirmUpdate->isChecked());

    m.close();
    // "tree = 0" is written as "Tree=0", 5 as 1, the word as 1 and the hex values as decimal. The
    // missing Delete key is added at the end of its own section with that file's CRLF ending.
    QCOMPARE(Slurp(ini), QByteArray("; kept comment\r\n"
                                    "[Other]\r\n"
                                    "Tree=0\r\n"
                                    "\r\n"
                                    "[interface]\r\n"
                                    "Tree=0\r\n"
                                    "StatusBar=1\r\n"
                                    "Messages=1\r\n"
                                    "Extra=keep me\r\n"
                                    "IconMode=3\r\n"
                                    "\r\n"
                                    "[Confirm]\r\n"
                                    "OverWrite=0\r\n"
                                    "Update=0\r\n"
                                    "Delete=1\r\n"));
}

// IconMode 7 is not an accepted style, so the window uses style 2 and writes 2 back at close.
void TestSettings::iconModeOutOfRange()
{
    Window probe;
    const std::string ini = probe.Dir / "odd.ini";
    Put(ini, "[Interface]\nIconMode=7\n");
    Window w(QString::fromStdString(ini));
    QCOMPARE(w.Main->ViewStyle(), 2);
    QVERIFY(w.Acts().List1->isChecked());
    w.Main->close();
    QVERIFY(Slurp(ini).contains("IconMode=2\n"));
}

void TestSettings::sortOrderEncoding_data()
{
    // sortBy is the stored number; columnRead is what SortColumn gives back from it.
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<int>("sortBy");
    QTest::addColumn<int>("columnRead");
    QTest::newRow("pak order") << -1 << false << 0 << -1;
    // Pak order stored descending is -6, one below -5, the lowest value a column can take (type,
    // descending).
    QTest::newRow("pak order reversed") << -1 << true << -6 << -1;
    QTest::newRow("name") << 0 << false << 1 << 0;
    QTest::newRow("name descending") << 0 << true << -1 << 0;
    // A column c is stored as c+1, and as -(c+1) when descending: type, column 4, is 5 or -5.
    QTest::newRow("type, the last column") << 4 << false << 5 << 4;
    QTest::newRow("type descending") << 4 << true << -5 << 4;
    // A column the list does not have is the pak's order.
    QTest::newRow("column past the last") << 5 << false << 0 << -1;
    QTest::newRow("column past the last, descending") << 5 << true << -6 << -1;
    // Any column below -1, or past the last one, folds into the pak order, ascending 0 or
    // descending -6.
    QTest::newRow("other negative column") << -3 << true << -6 << -1;
}

void TestSettings::sortOrderEncoding()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(int, sortBy);
    QFETCH(int, columnRead);
    Settings s;
    s.SortBy = Settings::SortByOf(column, descending);
    QCOMPARE(s.SortBy, sortBy);
    QCOMPARE(s.SortColumn(), columnRead);
    QCOMPARE(s.SortDescending(), descending);
    // A SortBy in range is its own repair.
    QCOMPARE(s.Repaired(), s);

    // A number out of range from the file reads as the pak's order and is
    // repaired to it; the style beside it is left alone.
    for (int odd : {7, 6, -7, -100}) {
        // 6 and 7 lie above 5, and -7 and -100 lie below -6. Each reads as pak order, ascending.
        Settings f;
        f.SortBy = odd;
        f.IconMode = 3;
        QCOMPARE(f.SortColumn(), -1);
        QVERIFY(!f.SortDescending());
        QCOMPARE(f.Repaired().SortBy, 0);
        QCOMPARE(f.Repaired().IconMode, 3);
    }
    Settings badStyle;
    badStyle.IconMode = -1;
    // A negative style is repaired to 2, the same as 7 at start-up.
    QCOMPARE(badStyle.Repaired().IconMode, 2);
}

void TestSettings::exitWritesNothing()
{
    Window probe;
    const std::string ini = probe.Dir / "exit.ini";
    Put(ini, "[Interface]\nIconMode=1\n");
    {
        // The window is in its own scope, so it is destroyed before the file is read back.
        // Destroying it must not write either.
        Window w(QString::fromStdString(ini));
        QCOMPARE(w.Main->ViewStyle(), 1);
        w.Acts().Details1->trigger();
        // Exit leaves the file byte for byte, so the Details change made just before it is not
        // saved.
        w.Acts().Exit1->trigger();
    }
    QCOMPARE(Slurp(ini), QByteArray("[Interface]\nIconMode=1\n"));
}

void TestSettings::unwritableFileStillCloses()
{
    Window probe;
    // A regular file stands where the settings file's folder should be.
    testutil::WriteFile(probe.Dir / "plain", "x");
    // The settings path lies under a regular file, so writing it at close must fail.
    const std::string ini = probe.Dir / "plain/varnex.ini";
    Window w(QString::fromStdString(ini));
    w.Main->show();
    // A failed write still lets the window close and hide. It shows exactly one error naming the
    // path.
    QVERIFY(w.Main->close());
    QVERIFY(!w.Main->isVisible());
    QCOMPARE(w.Prompt.Errors, QStringList({QString::fromStdString("Unable to write to " + ini)}));
}

void TestSettings::viewTogglesAndOptions()
{
    Window w;
    TMainForm& m = *w.Main;
    w.Acts().TreeView2->trigger();
    QVERIFY(!m.TreeVisible());
    QVERIFY(!w.Acts().TreeView2->isChecked());
    w.Acts().StatusBar2->trigger();
    QVERIFY(!m.StatusBarVisible());
    QVERIFY(!w.Acts().StatusBar2->isChecked());
    w.Acts().Messages1->trigger();
    QVERIFY(!m.MessagesVisible());
    // A message logged while the pane is hidden is still there when the pane is shown again.
    w.Session().LogMessage("while hidden");
    w.Acts().Messages1->trigger();
    QVERIFY(m.MessagesVisible());
    QCOMPARE(w.LogLines(), QStringList({"while hidden"}));
    w.Acts().Smallicon1->trigger();
    w.Options->CheckConfirmDelete->setChecked(false);
    // The session reads the option's checkbox at once. The unchecked box is written as Delete=0 at
    // close.
    QVERIFY(!w.Session().ConfirmDelete());

    m.close();
    QCOMPARE(Slurp(w.Dir / "varnex.ini"), QByteArray("[Confirm]\nDelete=0\nOverWrite=1\nUpdate=1\n\n"
                                                     "[Interface]\nTree=0\nStatusBar=0\nMessages=1\nIconMode=1\n"));
}

void TestSettings::settingsPathOfExecutable()
{
    // With no extension, ".ini" is added; a ".bin" extension is replaced. The dot in the folder
    // "v.1" is left alone.
    QCOMPARE(TMainForm::SettingsPathFor("/opt/varnex/bin/varnex"), QString("/opt/varnex/bin/varnex.ini"));
    QCOMPARE(TMainForm::SettingsPathFor("/opt/v.1/varnex.bin"), QString("/opt/v.1/varnex.ini"));
}

// The file beside the program while it can be written there; else the user's
// varnex/varnex.ini, its folder made at the first close. A missing folder
// stands for one that cannot be written (root may write into any folder).
void TestSettings::userFileWhenProgramFolderUnwritable()
{
    testutil::TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    const QString home = QDir::homePath();
    // Saved so the variable can be restored at the end; isNull tells an unset variable from one
    // set to empty text.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    struct Case {
        const char* xdg;  // nullptr: unset
        QString want;
    } cases[] = {
        {"ABS", root + "/config/varnex/varnex.ini"},
        {"relative/config", home + "/.config/varnex/varnex.ini"},
        {"", home + "/.config/varnex/varnex.ini"},
        {nullptr, home + "/.config/varnex/varnex.ini"},
    };
    for (const Case& c : cases) {
        if (!c.xdg)
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", QByteArray(c.xdg) == "ABS" ? QFile::encodeName(root + "/config") : QByteArray(c.xdg));
        // A missing folder gives the user file. A folder that exists gives the path as asked,
        // whatever XDG_CONFIG_HOME holds.
        QCOMPARE(SettingsLocation(root + "/missing/varnex.ini"), c.want);
        QCOMPARE(SettingsLocation(root + "/varnex.ini"), root + "/varnex.ini");
    }

    // The variable points into the temporary folder, so the first close creates config/varnex
    // there and not in the real home folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    {
        Window w(SettingsLocation(root + "/missing/varnex.ini"));
        w.Acts().Details1->trigger();
        QVERIFY(w.Main->close());
        QCOMPARE(w.Prompt.Errors, QStringList());
    }
    // The Details view reached the user file, whose folder did not exist before close.
    QVERIFY(Slurp(dir / "config/varnex/varnex.ini").contains("IconMode=3"));
    // Restores the environment for the tests that run after this one.
    if (savedXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedXdg);
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
