// The editor as installed: this binary is copied into PREFIX/bin beside the
// installed varnex (installed_editor.sh), so the window works out its manual
// and settings file from an installed program's place. The script says which
// settings file it expects: VARNEX_EXPECT_SETTINGS=portable (beside the
// program, its folder writable) or user (read-only folder: the user's one).
#include "windowfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestInstalledEditor : public QObject {
    Q_OBJECT
private slots:
    void findsInstalledManualAndKeepsSettings();
};

void TestInstalledEditor::findsInstalledManualAndKeepsSettings()
{
    const QString binDir = QCoreApplication::applicationDirPath();
    QVERIFY2(QFileInfo(binDir + "/varnex").isExecutable(), "not run from the installed bin folder");
    QVERIFY2(!QFileInfo(binDir + "/readme.htm").exists(), "a manual beside the installed program");

    const QString portable = TMainForm::SettingsPathFor(QCoreApplication::applicationFilePath());
    const QString user = qEnvironmentVariable("XDG_CONFIG_HOME") + "/varnex/varnex.ini";
    const QByteArray expect = qgetenv("VARNEX_EXPECT_SETTINGS");
    QVERIFY(expect == "portable" || expect == "user");
    QVERIFY(!QFileInfo::exists(portable) && !QFileInfo::exists(user));

    ScriptedPrompter prompt;
    RecordingLauncher launch;
    NoIcons icons;
    RecordingPlayer player;
    MainFormDeps d;  // no settings path: the program's own rule
    d.prompter = &prompt;
    d.launcher = &launch;
    d.player = &player;
    d.icons = &icons;
    TMainForm main(d);

    main.Actions().Readme1->trigger();
    QCOMPARE(prompt.Errors, QStringList());
    QCOMPARE(launch.Opened, QStringList{QDir::cleanPath(binDir + "/../share/doc/varnex/readme.htm")});
    QVERIFY(QFileInfo(launch.Opened[0]).isFile());

    QCOMPARE(main.SettingsPath(), expect == "portable" ? portable : user);
    main.Actions().Details1->trigger();
    QVERIFY(main.close());
    QCOMPARE(prompt.Errors, QStringList());
    QFile written(main.SettingsPath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("IconMode=3"));
    QCOMPARE(QFileInfo::exists(expect == "portable" ? user : portable), false);
}

QTEST_MAIN(TestInstalledEditor)
#include "test_installed_editor.moc"
