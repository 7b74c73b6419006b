/*
 * Exercises the settings controller together with the store behind it. A typical test writes a
 * value through the store, emits one of the controller's request signals, and then reads the
 * controller's cached fields or counts its answer signals. Both objects are shared by the whole
 * test program, so init() has to wipe the engine files and the settings before each test. The
 * engine tests work on empty files at the tree root, because that is where the controller's
 * relative engine paths end up.
 */
#include "csettings.h"
#include "msettings.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

class TestCSettings : public QObject
{
    Q_OBJECT

    CSettings& ctl() { return Controllers::SettingsController; }
    MSettings& store() { return Models::SettingsModel; }
    QString root() { return TestSupport::treeRoot(); }

    // Creates an empty file, which is enough for the engine checks here. A failing QVERIFY returns
    // from this helper only; the calling test carries on.
    static void touch(const QString& path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    // Qt Test runs this before each test function and before each data row.
    // checkWithDefaultEngine() leaves engine files behind, and checkWithoutDefaultEngine() would
    // not fail as expected if it found one.
    void init()
    {
        QFile::remove(root() + "/zarvo");
        QFile::remove(root() + "/zarvo-beta");
        TestSupport::resetSettings();
    }

    void applyCycleIsDirectAndRefillsTheCache()
    {
        QSignalSpy spy(&ctl(), &CSettings::did_apply);
        store().syntaxComment(QStringLiteral("%"));
        store().syntaxCasesensitive(true);
        // Writing to the store does not touch the controller's copy, so the old comment sign stays
        // until do_apply is emitted.
        QCOMPARE(ctl()._syntaxComment, QStringLiteral("#"));
        emit ctl().do_apply();
        QCOMPARE(spy.count(), 1); // delivered before emit returned
        QCOMPARE(ctl()._syntaxComment, QStringLiteral("%"));
        QVERIFY(ctl()._syntaxCasesensitive);
        QCOMPARE(ctl()._syntaxKeywords.size(), 54);
        QCOMPARE(ctl()._mplusKeywords.size(), 24);
        QCOMPARE(ctl()._defaultCommandSet, store().defaultCommandSetDefault());
        QVERIFY(ctl()._cleanBeforeRun);
        QCOMPARE(ctl()._importMissingValue, -99);
        QCOMPARE(ctl()._importDataCommand, QStringLiteral("DATA"));
    }

    void stringList2Font_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        // A default-constructed QFont takes the application font, so the fallback expectations
        // follow the machine instead of a fixed family or size.
        const QFont def;
        QTest::newRow("family and size") << QStringList{"DejaVu Sans Mono", "14"} << true << "DejaVu Sans Mono" << 14;
        QTest::newRow("non-numeric size") << QStringList{"DejaVu Sans", "big"} << true << "DejaVu Sans" << def.pointSize();
        // Both entries are trimmed: the blank family falls back to the default, while " 11 " is
        // still read as 11.
        QTest::newRow("blank family") << QStringList{"  ", " 11 "} << true << def.family() << 11;
        // The flag reports only whether the list has exactly two entries. With any other count
        // both values stay at their defaults, whereas a bad size in a pair still counts as
        // converted.
        QTest::newRow("three entries") << QStringList{"A", "1", "2"} << false << def.family() << def.pointSize();
        QTest::newRow("one entry") << QStringList{"A"} << false << def.family() << def.pointSize();
        QTest::newRow("empty") << QStringList{} << false << def.family() << def.pointSize();
        // Sizes that would leave the window unusable keep the default size.
        QTest::newRow("size 20000") << QStringList{"DejaVu Sans", "20000"} << true << "DejaVu Sans" << def.pointSize();
        QTest::newRow("size 3000") << QStringList{"DejaVu Sans", "3000"} << true << "DejaVu Sans" << def.pointSize();
        QTest::newRow("size 73") << QStringList{"DejaVu Sans", "73"} << true << "DejaVu Sans" << def.pointSize();
        // The limits are inclusive: 6 and 72 are taken, 5 and 73 fall back to the default size.
        QTest::newRow("size 72") << QStringList{"DejaVu Sans", "72"} << true << "DejaVu Sans" << 72;
        QTest::newRow("size 6") << QStringList{"DejaVu Sans", "6"} << true << "DejaVu Sans" << 6;
        QTest::newRow("size 5") << QStringList{"DejaVu Sans", "5"} << true << "DejaVu Sans" << def.pointSize();
    }
    void stringList2Font()
    {
        QFETCH(QStringList, list);
        QFETCH(bool, ok);
        QFETCH(QString, family);
        QFETCH(int, size);
        // Starts as the opposite of the expected result, so a conversion that never sets the flag
        // fails the test.
        bool converted = !ok;
        const QFont font = ctl().stringList2Font(list, converted);
        QCOMPARE(converted, ok);
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSize(), size);
    }

    void editorFontRules()
    {
        store().syntaxEditorFont({"DejaVu Sans Mono", "15"});
        emit ctl().do_apply();
        QCOMPARE(ctl()._syntaxEditorFont.pointSize(), 15);
        const QFont before = ctl()._syntaxEditorFont;
        store().syntaxEditorFont({"A", "1", "2"});
        emit ctl().do_apply();
        // A list of the wrong length is ignored, and the cached font stays at the 15 points of the
        // previous cycle.
        QCOMPARE(ctl()._syntaxEditorFont, before);
        store().syntaxEditorFont({"DejaVu Serif", "abc"});
        emit ctl().do_apply();
        QCOMPARE(ctl()._syntaxEditorFont.family(), QStringLiteral("DejaVu Serif"));
        store().syntaxEditorFont({});
        emit ctl().do_apply();
        // An empty list is not treated like a wrong length: it replaces the cached font with the
        // application font.
        QCOMPARE(ctl()._syntaxEditorFont, QApplication::font());
    }

    // Fonts are real fonts from the first cycle on, never the unresolved pre-application font.
    void fontsAreRealBeforeAnyValidList()
    {
        QVERIFY(ctl()._syntaxEditorFont.pointSize() > 0);
        QVERIFY(ctl()._outLogFont.pointSize() > 0);
        QVERIFY(!ctl()._outLogFont.family().isEmpty());
    }

    // These setters work without an apply cycle: one call updates the store, as family and size
    // strings, and also the live font.
    void fontSettersStoreOnlyValidFonts()
    {
        ctl().syntaxEditorOutLogFont(QStringLiteral("DejaVu Sans Mono"), 9);
        QCOMPARE(store().syntaxEditorOutLogFont(), (QStringList{"DejaVu Sans Mono", "9"}));
        QCOMPARE(ctl()._outLogFont.pointSize(), 9);
        ctl().applicationFont(QStringLiteral("DejaVu Sans"), 10);
        QCOMPARE(QApplication::font().pointSize(), 10);
        QCOMPARE(store().applicationFont(), (QStringList{"DejaVu Sans", "10"}));
    }

    void enginePaths()
    {
        const QString app = QCoreApplication::applicationDirPath();
        // The path is kept uncleaned, double slash included, so comparisons with it need the same
        // raw string.
        QCOMPARE(ctl().commandLineToolDefault(), app + "//../../../zarvo");
        QCOMPARE(ctl().commandLineToolPreview(), app + "//../../../zarvo-beta");
        // Cleaned, the path climbs three folders from the test program: from root/a/b/c it leads
        // to root/zarvo. That is why the tests create their engine files in root().
        QCOMPARE(QDir::cleanPath(ctl().commandLineToolDefault()), root() + "/zarvo");
    }

    void checkWithoutDefaultEngine()
    {
        QSignalSpy failed(&ctl(), &CSettings::notifyZarvoCheckFailed);
        ctl().commandLineToolName(QStringLiteral("/nonexistent/zarvo"));
        emit ctl().do_checkCommandLineTool();
        QCOMPARE(failed.count(), 1);
        // A failed check reports the problem but leaves the configured path alone, even though
        // nothing exists there.
        QCOMPARE(ctl().commandLineToolName(), QStringLiteral("/nonexistent/zarvo"));
    }

    void checkWithDefaultEngine()
    {
        touch(root() + "/zarvo");
        QSignalSpy failed(&ctl(), &CSettings::notifyZarvoCheckFailed);
        // No engine is configured after the reset, so the check adopts the default one.
        emit ctl().do_checkCommandLineTool();
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolDefault());
        QVERIFY(ctl().isCommandLineToolExists());
        QVERIFY(ctl().isCommandLineToolDefault());

        // An existing configured engine survives the normal check but not a forced one.
        const QString other = root() + "/zarvo-beta";
        touch(other);
        ctl().commandLineToolName(other);
        ctl().checkCommandLineTool(false);
        QCOMPARE(ctl().commandLineToolName(), other);
        ctl().checkCommandLineTool(true);
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolDefault());
        QCOMPARE(failed.count(), 0);
    }

    void resetCommandLineTool()
    {
        ctl().commandLineToolName(ctl().commandLineToolPreview());
        ctl().resetCommandLineTool();
        // The preview path survives the reset although init() has removed its file; a path that is
        // neither of the two goes back to the default.
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolPreview());
        ctl().commandLineToolName(QStringLiteral("/opt/other/zarvo"));
        ctl().resetCommandLineTool();
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolDefault());
    }

    void resetCommandSetStoresTheBuiltIn()
    {
        store().defaultCommandSet(QStringLiteral("MODEL: ;"));
        ctl().resetCommandSet();
        // Read from the raw store, because the getter also answers with the built-in set when
        // nothing is stored and could not show that the reset wrote it.
        QCOMPARE(store()._settings->value("SyntaxEditor/DefaultCommandSet").toString(),
                 store().defaultCommandSetDefault());
    }

    void plotSettingField()
    {
        QCOMPARE(ctl().plotSettings(QStringLiteral("width")).toInt(), 900);
        // An unknown field gives an invalid QVariant, not a zero that could pass for a real
        // setting.
        QVERIFY(!ctl().plotSettings(QStringLiteral("nothing")).isValid());
    }

    // A text starting with "#!" names its own engine on the first line. The rest of that line is
    // trimmed and matched against the keywords in any case; otherwise it is taken as a path.
    void engineForRun_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString app = QCoreApplication::applicationDirPath();
        const QString configured = QStringLiteral("/configured/zarvo");
        QTest::newRow("no first line") << "DATA: x.dat;\n" << configured;
        QTest::newRow("beta lower case") << "#!beta\nDATA: ;" << app + "//../../../zarvo-beta";
        QTest::newRow("preview") << "#!PREVIEW" << app + "//../../../zarvo-beta";
        QTest::newRow("stable between spaces") << "#!  Stable  \n" << app + "//../../../zarvo";
        QTest::newRow("base") << "#!base\n" << app + "//../../../zarvo";
        QTest::newRow("nightly") << "#!Nightly\n" << app + "//../../../zarvo-nightly";
        QTest::newRow("dev") << "#!dev\n" << "/usr/local/bin/zarvo-nightly";
        QTest::newRow("home path") << "#!~/bin/zarvo\n" << QDir::homePath() + "/bin/zarvo";
        QTest::newRow("home alone") << "#!~\n" << QDir::homePath();
        // Only a lone "~" or a leading "~/" becomes the home folder; another user's "~bob" passes
        // through unchanged.
        QTest::newRow("other user") << "#!~bob/zarvo\n" << "~bob/zarvo";
        QTest::newRow("plain path") << "#!/opt/z/zarvo\nMODEL: ;" << "/opt/z/zarvo";
        QTest::newRow("normalised colon") << "#!C: /z\n" << "C: /z";
        // A marker with nothing after it gives an empty path, not the configured engine.
        QTest::newRow("bare marker") << "#!\nDATA: ;" << "";
        QTest::newRow("bare marker at end") << "#!" << "";
        QTest::newRow("space between") << "# !beta\n" << configured;
    }
    void engineForRun()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        ctl().commandLineToolName(QStringLiteral("/configured/zarvo"));
        QCOMPARE(ctl().commandLineToolForRun(text), expected);
        // Working out the engine for one run must not change the stored choice.
        QCOMPARE(ctl().commandLineToolName(), QStringLiteral("/configured/zarvo"));
    }
};

ZARVO_TEST_MAIN(TestCSettings)
#include "tst_csettings.moc"
