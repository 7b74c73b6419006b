/*
 * Checks the settings store on its own: what it answers for a new user, and how it copes with
 * blank, mistyped or missing data. Values go in through the setters, or straight into the
 * underlying QSettings by key, and come out through the getters. That split matters because the
 * repairs happen on reading, so the raw entry may differ from the answer. The tests share one
 * store, which init() resets, and the import flag is an ordinary field of it that cleanup() lowers
 * again.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "mconfiguration.h"
#include "msettings.h"
#include "testsupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

class TestMSettings : public QObject
{
    Q_OBJECT

    MSettings& store() { return Models::SettingsModel; }

private slots:
    void init() { TestSupport::resetSettings(); }
    // Runs after a failed test too, so a test that stops halfway cannot leave the import settings
    // switched on for the next one.
    void cleanup() { store()._importDataVisible = false; }

    void storeLivesInTheTestHome()
    {
        // Guards the user's real settings: the remaining tests write freely and must do so below
        // the test's own configuration folder.
        QVERIFY(store()._settings->fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("zarvo"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("gui"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("Zarvo Studio Version 4.0.0"));
    }

    // A store that is a FIFO (or a folder) would block start-up or lose every value: the
    // studio then runs on defaults in a private file and says which file it left alone.
    void storeThatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("FIFO") << "fifo" << "gui.conf";
        QTest::newRow("folder") << "folder" << "gui.conf";
        // Resolved against the zarvo folder, this name becomes zarvo.conf one level up, the file
        // QSettings consults for settings shared by the whole organisation.
        QTest::newRow("organisation-wide FIFO") << "fifo" << "../zarvo.conf";
    }
    void storeThatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QTemporaryDir config;
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // mkfifo() does not create parent folders, so the zarvo folder has to exist first.
        QDir().mkpath(config.filePath(QStringLiteral("zarvo")));
        const QString file = QDir::cleanPath(config.filePath(QStringLiteral("zarvo/") + name));
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(file));
        {
            // The inner block destroys this second store before the environment variable is put
            // back and the temporary folder is deleted.
            MSettings fresh;
            QCOMPARE(fresh.storeProblem(), file);
            QVERIFY(!fresh._settings->fileName().startsWith(config.path()));
            QCOMPARE(fresh.verticalLayout(), false);
            // A value written now must read back, which shows that the replacement file really
            // works and the getters are not merely answering with defaults.
            fresh.verticalLayout(true);
            QCOMPARE(fresh.verticalLayout(), true);
        }
        qputenv("XDG_CONFIG_HOME", previous);
        QVERIFY(store().storeProblem().isEmpty());
    }

    void freshUserDefaults()
    {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // Nothing is stored, yet the list is not empty: the getter supplies the commands file
        // keyword itself.
        QCOMPARE(store().commandLineToolParams(), QStringList{QStringLiteral("$COMMANDS")});
        QCOMPARE(store().commandsFileKeyword(), QStringLiteral("$COMMANDS"));
        QVERIFY(store().commandLineToolName().isEmpty());
        QVERIFY(store().cleanBeforeRun());
        QVERIFY(store().advance_highlight());
        QVERIFY(!store().verticalLayout());
        QCOMPARE(store().lastOpenFolder(), desktop);
        QCOMPARE(store().lastSaveFolder(), desktop);
        QCOMPARE(store().version(), QStringLiteral("0.0.0"));
        // With no earlier version recorded, the list still has two entries, both empty, so it can
        // be indexed.
        QCOMPARE(store().previousVersion(), (QStringList{QString(), QString()}));
        QCOMPARE(store().applicationFont(), (QStringList{"Arial", "12"}));
        QCOMPARE(store().syntaxEditorFont(), (QStringList{"Courier New", "12"}));
        QCOMPARE(store().syntaxComment(), QStringLiteral("#"));
        QVERIFY(store().mainWindowGeometry().isEmpty());
        QCOMPARE(store().plotSettings(), store().plotSettingsDefault());
        const QVariantMap plot = store().plotSettingsDefault();
        QCOMPARE(plot.value("bIter").toInt(), 1);
        // For eIter and nchain, -1 stands for the maximum; the preferences window shows it as MAX.
        QCOMPARE(plot.value("eIter").toInt(), -1);
        QCOMPARE(plot.value("nchain").toInt(), -1);
        QCOMPARE(plot.value("width").toInt(), 900);
        QCOMPARE(plot.value("height").toInt(), 400);
        QCOMPARE(plot.value("dType").toInt(), 0);
        QCOMPARE(plot.value("openGl").toBool(), false);
        QCOMPARE(plot.value("autoPlot").toBool(), true);
    }

    // The getter puts the keyword in front when the stored list lacks it and otherwise leaves the
    // order alone. The match is case-sensitive, so "$commands" does not count and the result holds
    // both spellings.
    void parameterListKeyword_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two entries without keyword") << QStringList{"-a", "1"} << QStringList{"$COMMANDS", "-a", "1"};
        QTest::newRow("keyword last") << QStringList{"-a", "$COMMANDS"} << QStringList{"-a", "$COMMANDS"};
        QTest::newRow("keyword in the middle") << QStringList{"-a", "$COMMANDS", "-b"} << QStringList{"-a", "$COMMANDS", "-b"};
        QTest::newRow("keyword in another case") << QStringList{"$commands"} << QStringList{"$COMMANDS", "$commands"};
    }
    void parameterListKeyword()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        store().commandLineToolParams(stored);
        QCOMPARE(store().commandLineToolParams(), expected);
        // The keyword is added on reading only; the stored list stays as it was written.
        QCOMPARE(store()._settings->value("Zarvo/CommandLineToolParams").toStringList(), stored);
    }

    void customKeywordIsInserted()
    {
        store().commandsFileKeyword(QStringLiteral("@FILE"));
        store().commandLineToolParams({"-v"});
        // The inserted word is the keyword currently set, not a fixed "$COMMANDS".
        QCOMPARE(store().commandLineToolParams(), (QStringList{"@FILE", "-v"}));
    }

    void blankStringsFallBack()
    {
        store().syntaxComment(QStringLiteral("  "));
        QCOMPARE(store().syntaxComment(), QStringLiteral("#"));
        store().syntaxComment(QStringLiteral("%"));
        QCOMPARE(store().syntaxComment(), QStringLiteral("%"));
        store().lastOpenFolder(QStringLiteral("  /tmp/x  "));
        // Trimming is used only to decide whether a value is blank. A non-blank one comes back
        // with its outer spaces intact.
        QCOMPARE(store().lastOpenFolder(), QStringLiteral("  /tmp/x  "));
        store().lastSaveFolder(QStringLiteral("   "));
        QCOMPARE(store().lastSaveFolder(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    }

    // The setters store whatever they are given, but while the flag is off the getters answer with
    // defaults: the stored -1 reads as -99 and appears only once the flag is on.
    void importSettingsFollowTheConfigurationFlag()
    {
        store().importDataCommand(QStringLiteral("DAT"));
        store().importVariablesSeparator(QString());
        store().importMissingValue(-1);
        store().importMissingAsDefault(true);

        store()._importDataVisible = false;
        QCOMPARE(store().importDataCommand(), QStringLiteral("DATA"));
        QCOMPARE(store().importVariablesSeparator(), QStringLiteral(" "));
        QCOMPARE(store().importMissingValue(), -99);
        QCOMPARE(store().importMissingAsDefault(), false);

        store()._importDataVisible = true;
        QCOMPARE(store().importDataCommand(), QStringLiteral("DAT"));
        // Even with the flag on, the stored empty separator is replaced by a space.
        QCOMPARE(store().importVariablesSeparator(), QStringLiteral(" "));
        QCOMPARE(store().importMissingValue(), -1);
        QCOMPARE(store().importMissingAsDefault(), true);
        QCOMPARE(store().importVariablesCommand(), QStringLiteral("VARIABLES"));
    }

    void importDataVisibleCopiesFlagOne()
    {
        Models::Configuration._values[MConfiguration::SettingsImportDataVisible] = true;
        store().importDataVisible();
        QVERIFY(store()._importDataVisible);
        // A missing configuration entry counts as false, so the next copy lowers the flag again.
        Models::Configuration._values.remove(MConfiguration::SettingsImportDataVisible);
        store().importDataVisible();
        QVERIFY(!store()._importDataVisible);
    }

    // These two setters have no effect on their getters: "txt" does reach the store, but the
    // extension read back is the fixed one, and the keyword list keeps its 54 entries.
    void fixedGetters()
    {
        store().outputExtension(QStringLiteral("txt"));
        QCOMPARE(store().outputExtension(), QStringLiteral("zarvo-out"));
        QCOMPARE(store()._settings->value("Zarvo/OutputExtension").toString(), QStringLiteral("txt"));
        store().syntaxKeywords({"ONLY"});
        QCOMPARE(store().syntaxKeywords().size(), 54);
    }

    void builtInLists()
    {
        const QStringList keywords = store().defaultSyntaxKeywords();
        QCOMPARE(keywords.size(), 54);
        QCOMPARE(keywords.first(), QStringLiteral("DATA"));
        // Checking the first, a middle and the last entry together with the size catches a lost or
        // shifted line in the list.
        QCOMPARE(keywords.at(20), QStringLiteral("ORDINAL"));
        QCOMPARE(keywords.last(), QStringLiteral("DROPOUT"));
        const QStringList mplus = store().mplusSyntaxKeywords();
        QCOMPARE(mplus.size(), 24);
        QCOMPARE(mplus.count(QStringLiteral("MODEL")), 2);
        // An entry may contain a space, so the list must not be split at blanks.
        QCOMPARE(mplus.at(2), QStringLiteral("DATA IMPUTATION"));
        const QString set = store().defaultCommandSetDefault();
        // The built-in set uses CRLF line ends. Thirteen of them, the last at the very end, make
        // thirteen lines.
        QCOMPARE(set.count(QStringLiteral("\r\n")), 13);
        QVERIFY(set.startsWith(QStringLiteral("DATA: ;\r\nVARIABLES: ;\r\n")));
        QVERIFY(set.endsWith(QStringLiteral("SAVE: ;\r\n")));
    }

    void commandSetReset()
    {
        QCOMPARE(store().defaultCommandSet(false), store().defaultCommandSetDefault());
        store().defaultCommandSet(QStringLiteral("MODEL: y ~ x;"));
        QCOMPARE(store().defaultCommandSet(false), QStringLiteral("MODEL: y ~ x;"));
        // With true the answer is the built-in set even though another one has just been stored.
        QCOMPARE(store().defaultCommandSet(true), store().defaultCommandSetDefault());
        // Spaces and line breaks alone count as blank, so the getter falls back to the built-in
        // set.
        store().defaultCommandSet(QStringLiteral(" \r\n "));
        QCOMPARE(store().defaultCommandSet(false), store().defaultCommandSetDefault());
    }

    void colourMaps()
    {
        const QVariantMap light = store().highlightColor();
        const QVariantMap dark = store().highlightColorDark();
        QCOMPARE(light.size(), 11);
        QCOMPARE(dark.size(), 11);
        // The light map holds no valid colour for operators while the dark one does, so callers
        // can meet an invalid QColor here.
        QVERIFY(!light.value("operator").value<QColor>().isValid());
        QCOMPARE(dark.value("operator").value<QColor>(), QColor("#F92672"));
        QCOMPARE(light.value("number").value<QColor>(), QColor("#800080"));
        QCOMPARE(dark.value("constant").value<QColor>(), QColor("#3da17e"));
    }

    // Values of the wrong type in the store: each getter gives a usable value.
    void wrongTypes()
    {
        // Writing by key goes round the typed setters, which is the only way to get values of the
        // wrong type into the store.
        QSettings& s = *store()._settings;
        s.setValue("Plot/Settings", QStringLiteral("not a map"));
        QCOMPARE(store().plotSettings(), store().plotSettingsDefault());
        // The map is repaired entry by entry: "abc" gives the default 1, "640" converts to 640,
        // and the missing height gives 400.
        s.setValue("Plot/Settings", QVariantMap{{"bIter", "abc"}, {"width", "640"}});
        const QVariantMap plot = store().plotSettings();
        QCOMPARE(plot.value("bIter").toInt(), 1);
        QCOMPARE(plot.value("width").toInt(), 640);
        QCOMPARE(plot.value("height").toInt(), 400);
        s.setValue("SyntaxEditor/HighlightColor", QVariantMap{{"number", QColor("#123456")}});
        QCOMPARE(store().highlightColor().value("number").value<QColor>(), QColor("#123456"));
        // A partial colour map is completed from the defaults: number takes the stored colour and
        // quotes keeps its own.
        QCOMPARE(store().highlightColor().value("quotes").value<QColor>(), QColor("#008000"));
        s.setValue("Zarvo/CommandLineToolParams", QStringLiteral("-x"));
        QCOMPARE(store().commandLineToolParams(), (QStringList{"$COMMANDS", "-x"}));
        s.setValue("Zarvo/VerticalLayout", QStringLiteral("garbage"));
        QCOMPARE(store().verticalLayout(), true); // QVariant reads any other non-empty text as true
        // The flag has to be on. With it off, the getter would answer -99 without looking at the
        // stored text.
        store()._importDataVisible = true;
        s.setValue("SyntaxEditor/MissingValue", QStringLiteral("minus one"));
        QCOMPARE(store().importMissingValue(), -99);
    }

    void missingResourceGivesEmptyResults()
    {
        const QString path = QStringLiteral(":/strings/sDefaultKeyowrds");
        // If the path did not exist to begin with, the loop below would end at once and the test
        // would prove nothing.
        QVERIFY(QFile::exists(path));
        // The collection may be registered more than once (explicitly and by its own
        // initialiser); take every registration away, then restore as many.
        int removed = 0;
        // The limit of four ends the loop even if the file stays visible after the clean-up calls.
        while (QFile::exists(path) && removed < 4) {
            Q_CLEANUP_RESOURCE(resources);
            ++removed;
        }
        // The results are collected while the resource is gone and checked only after it is back.
        // A failing check leaves the function at once and would otherwise rob later tests of the
        // resource.
        const QStringList noKeywords = store().defaultSyntaxKeywords();
        const QString noSet = store().defaultCommandSetDefault();
        for (int i = 0; i < removed; ++i)
            Q_INIT_RESOURCE(resources);
        QVERIFY(noKeywords.isEmpty());
        QVERIFY(noSet.isEmpty());
        // An empty answer is not remembered: once the resource is back, the list is complete
        // again.
        QCOMPARE(store().defaultSyntaxKeywords().size(), 54);
    }
};

ZARVO_TEST_MAIN(TestMSettings)
#include "tst_msettings.moc"
