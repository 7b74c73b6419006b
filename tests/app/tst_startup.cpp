/*
 * Checks what the program does on starting: the flags read from a configuration file beside the
 * executable, the documents taken from the command line, file-open events and a menu attribute.
 * The configuration cases write the file, call initialize() and then read the flags from
 * Models::Configuration. That object and Models::SettingsModel are global, so cleanup() has to
 * bring both back to the state without a file before the next case runs.
 */
#include "application.h"
#include "csettings.h"
#include "mconfiguration.h"
#include "msettings.h"
#include "testsupport.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

class TestStartup : public QObject
{
    Q_OBJECT

    QString confPath() { return QCoreApplication::applicationDirPath() + "/zarvo.conf"; }

    void writeConf(const QByteArray& content)
    {
        // A failed QVERIFY leaves just this helper, and the calling test goes on. The file is
        // closed when f goes out of scope, so the content is on disk before the caller reads it.
        QFile f(confPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QVariant flag(int i) { return Models::Configuration._values.value(i); }

private slots:
    void cleanup()
    {
        // Undoes the stripped permissions of unreadableFileGivesDefaults. The file must be gone
        // before initialize() runs, and the store follows the flags, so it comes last.
        QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(confPath());
        Models::Configuration.initialize();
        Models::SettingsModel.importDataVisible();
    }

    void configurationFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("importVisible");
        QTest::addColumn<bool>("changeLogVisible");
        // A null array means that no file is written, which is not the same as an empty file.
        QTest::newRow("no file") << QByteArray() << false << true;
        QTest::newRow("import visible") << QByteArray("Settings.ImportData.Visible=true\n") << true << true;
        QTest::newRow("change log hidden") << QByteArray("About.ChangeLog.Visible=false\n") << false << false;
        QTest::newRow("inside a group is not top level")
            << QByteArray("[General2]\nSettings.ImportData.Visible=true\n") << false << true;
        QTest::newRow("garbage value keeps the default")
            << QByteArray("Settings.ImportData.Visible=perhaps\nAbout.ChangeLog.Visible=0x\n") << false << true;
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end. The 12 bytes are the 11 written ones and the literal's closing zero.
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[[[=\n==\x01", 12) << false << true;
    }
    void configurationFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, importVisible);
        QFETCH(bool, changeLogVisible);
        if (!content.isNull())
            writeConf(content);
        Models::Configuration.initialize();
        QCOMPARE(Models::Configuration._values.size(), 4);
        QCOMPARE(flag(MConfiguration::SettingsImportDataVisible).toBool(), importVisible);
        QCOMPARE(flag(MConfiguration::AboutChangeLogVisible).toBool(), changeLogVisible);
        QCOMPARE(flag(MConfiguration::ImportDataEditable).toBool(), false);

        // The store follows flag 1 for the import commands.
        Models::SettingsModel.importDataVisible();
        Models::SettingsModel.importDataCommand(QStringLiteral("DAT"));
        QCOMPARE(Models::SettingsModel.importDataCommand(), importVisible ? QStringLiteral("DAT") : QStringLiteral("DATA"));
    }

    void unreadableFileGivesDefaults()
    {
        if (geteuid() == 0)
            QSKIP("root reads files whatever their permissions");
        writeConf("Settings.ImportData.Visible=true\n");
        QFile::setPermissions(confPath(), QFileDevice::Permissions());
        Models::Configuration.initialize();
        // The file says true, so false shows that its content was not used.
        QCOMPARE(flag(MConfiguration::SettingsImportDataVisible).toBool(), false);
    }

    void readValuesWithoutFileDoesNothing()
    {
        MConfiguration fresh;
        fresh.readValues();
        QVERIFY(fresh._values.isEmpty());
        QVERIFY(!fresh._settings);
    }

    void fileOpenEventBecomesDoOpen()
    {
        auto* app = qobject_cast<Application*>(qApp);
        QVERIFY(app);
        QSignalSpy spy(app, &Application::do_open);
        QFileOpenEvent event(QStringLiteral("/tmp/model.imp"));
        QApplication::sendEvent(app, &event);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/tmp/model.imp"));
    }

    void commandLineDocuments()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("model.imp");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The program name and the directory must both drop out of the result.
        const QStringList args{"zarvo-studio", file, dir.filePath("missing.imp"), dir.path()};
        // A missing file is handed over too, so that opening it can say why it failed.
        QCOMPARE(Application::documentArguments(args), (QStringList{file, dir.filePath("missing.imp")}));
    }

    void menusShowNoIcons()
    {
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontShowIconsInMenus));
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestStartup)
#include "tst_startup.moc"
