/*
 * Opens small data files through CImportData, reads or changes the proposed variables through the
 * model behind variables(), and compares what write() and commands() produce with literal bytes,
 * messages and lists. open() has to succeed before the other calls mean anything, and changes to
 * kinds, names or missing codes go in between open() and write(). insertCommands() needs no opened
 * file, so two tests run it on a bare QTextDocument with commands listed by hand. The tests share
 * one temporary folder, so a test that checks for an absent file uses a name of its own or deletes
 * the file first.
 */
#include "cimportdata.h"
#include "csettings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPlainTextDocumentLayout>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

// The import controller: the kinds it guesses, the data file and codebook it writes, the
// choices it refuses (writing nothing), and the commands it puts into a syntax.
class TestImportData : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // ZARVO_FIXTURES has to be a string literal set by the build, because it is joined to "/" at
    // compile time.
    static QString fixture(const char* name) { return QStringLiteral(ZARVO_FIXTURES "/") + QLatin1String(name); }
    // A file that cannot be opened gives "<missing>", so a failed comparison tells it apart from a
    // file that exists but is empty.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Gives the variable's position in the model, which is also its column in the data file.
    // Callers use the result as an index without a check, so ask only for names the opened file
    // holds; any other name gives -1.
    static int row(const CImportData& c, const QString& name)
    {
        const auto& vars = c.variables()->variables();
        for (int i = 0; i < vars.size(); ++i)
            if (vars[i].name == name)
                return i;
        return -1;
    }
    // Folds name and kind into one string per variable, such as "id=continuous", so one comparison
    // checks the number of variables, their order, names and kinds.
    static QStringList kinds(const CImportData& c)
    {
        QStringList out;
        for (const ImportVariable& v : c.variables()->variables())
            out << v.name + QLatin1Char('=') + variableKindName(v.kind);
        return out;
    }
    QString csv(const QString& name, const QByteArray& text)
    {
        return TestSupport::writeFile(_dir.path(), name, text);
    }

private slots:
    void initTestCase() { TestSupport::startTestProcess(); }

    void guessesKindsAndMissingCodes_data()
    {
        // The same survey in two formats. The file's suffix later picks the expected missing
        // codes, because the two formats spell them differently.
        QTest::addColumn<QString>("file");
        QTest::newRow("SPSS") << "survey.sav";
        QTest::newRow("Stata") << "survey.dta";
    }
    void guessesKindsAndMissingCodes()
    {
        QFETCH(QString, file);
        CImportData c;
        QString error;
        // The bytes made by toLatin1() live until the end of this statement, long enough for
        // fixture() to copy them into the path.
        QVERIFY2(c.open(fixture(file.toLatin1().constData()), error), qPrintable(error));
        // Labelled items ordinal, few distinct integers ordinal, a school with repeats a
        // cluster, text categorical, many distinct values continuous.
        QCOMPARE(kinds(c), (QStringList{"id=continuous", "school=cluster identifier", "item1=ordinal",
                                        "item2=ordinal", "gender=ordinal", "score=continuous", "group=nominal"}));
        const auto& vars = c.variables()->variables();
        QCOMPARE(vars[row(c, "item1")].missing, file.endsWith(u"sav") ? QStringLiteral("-9") : QStringLiteral(".a"));
        // SPSS declares a range here, and the range is kept as one entry rather than a list of its
        // values. A cell holding -8 is then missing although -8 itself is not named.
        QCOMPARE(vars[row(c, "item2")].missing,
                 file.endsWith(u"sav") ? QStringLiteral("-8 to -7") : QStringLiteral(".b"));
        // The empty text counts as missing and not as a third category.
        QCOMPARE(vars[row(c, "group")].values, QStringLiteral("2 text categories: control, treated; 1 missing"));
        // The default code stands for this file; missingCodeCollidesWithNoValue has the case where
        // the data already use it.
        QCOMPARE(c.missingCode(), -99);
    }

    // The SPSS file's user-missing codes and its empty cells become the one missing code;
    // the text categories become 1, 2 with their labels in the codebook.
    void writesDataFileAndCodebook()
    {
        CImportData c;
        QString error;
        QVERIFY(c.open(fixture("survey.sav"), error));
        const QString data = _dir.filePath(QStringLiteral("survey.dat"));
        QVERIFY2(c.write(data, error), qPrintable(error));
        const QList<QByteArray> lines = readAll(data).split('\n');
        QCOMPARE(lines.size(), 13); // twelve rows and the last line end
        // The columns keep the order of the file: id 1, school 10, item1 1, item2 5, gender 1,
        // score 10.5, and the text "control" as 1.
        QCOMPARE(lines[0], QByteArray("1 10 1 5 1 10.5 1"));
        // The score of the third row is empty in the file.
        QCOMPARE(lines[2], QByteArray("3 10 3 3 1 -99 1"));
        QCOMPARE(lines[3], QByteArray("4 10 4 -99 2 9.75 2"));   // -8 in the range -8 to -7
        QCOMPARE(lines[4], QByteArray("5 20 5 1 1 12 -99"));     // empty text
        QCOMPARE(lines[5], QByteArray("6 20 -99 2 2 13.5 1"));   // user-missing -9
        QCOMPARE(lines[9], QByteArray("10 30 -99 1 2 12.5 1"));  // system-missing
        // The gender of the twelfth row is empty in the file.
        QCOMPARE(lines[11], QByteArray("12 30 1 3 -99 14 1"));
        const QString book = QString::fromUtf8(readAll(CImportData::codebookPath(data)));
        QVERIFY2(book.contains(QStringLiteral("item1\tordinal\titem1\tI like school\n\t-9\trefused (missing)\n\t1\tstrongly "
                                              "disagree\n")),
                 qPrintable(book));
        // The numbers must agree with the data file, where control is 1 in the first row and
        // treated is 2 in the fourth. The variable has no label, so its line ends in a tab.
        QVERIFY(book.contains(QStringLiteral("group\tnominal\tgroup\t\n\t1\tcontrol\n\t2\ttreated\n")));
        QVERIFY(book.contains(QStringLiteral("# Missing values are written as -99.")));

        // The argument is the name to put after DATA, which need not be the path that write()
        // used. Here it is the bare file name.
        const CImportData::Commands commands = c.commands(QStringLiteral("survey.dat"));
        // The order of the entries counts in this comparison. COUNT has an empty value because no
        // variable is a count, and the continuous id and score appear under VARIABLES alone.
        QCOMPARE(commands,
                 (CImportData::Commands{{"DATA", "survey.dat"},
                                        {"VARIABLES", "id school item1 item2 gender score group"},
                                        {"MISSING", "-99"},
                                        {"ORDINAL", "item1 item2 gender"},
                                        {"NOMINAL", "group"},
                                        {"COUNT", ""},
                                        {"CLUSTERID", "school"}}));
    }

    // The engine takes the written file and commands as they are: the labelled items as
    // ordinal, the text categories as nominal codes, the user-missing codes as missing.
    void theEngineReadsWhatIsWritten()
    {
        CImportData c;
        QString error;
        QVERIFY(c.open(fixture("survey.sav"), error));
        // Takes school out of its role as cluster identifier, so the model below is run without
        // clusters.
        c.variables()->setKind(row(c, "school"), VariableKind::Continuous);
        const QString data = _dir.filePath(QStringLiteral("engine/survey.dat"));
        // The folder is made before write() is called. It also keeps this survey.dat apart from
        // the one the test above writes.
        QDir().mkpath(QFileInfo(data).absolutePath());
        QVERIFY(c.write(data, error));
        QTextDocument doc;
        // Gives the document the layout class that QPlainTextEdit works with, in place of the rich
        // text layout a QTextDocument has by default.
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        doc.setPlainText(QStringLiteral("MODEL: score ~ item1 gender group;\nSEED: 7;\nBURN: 100;\nITERATIONS: 200;\n"));
        CImportData::insertCommands(&doc, c.commands(QStringLiteral("survey.dat")), false);
        // The syntax goes into the folder of the data file because DATA holds a bare file name.
        // The engine is started without a working directory of its own, so it has to find the data
        // from the place of the syntax file.
        const QString syntax = TestSupport::writeFile(QFileInfo(data).absolutePath(), QStringLiteral("model.imp"),
                                                      doc.toPlainText().toUtf8());
        QProcess engine;
        engine.start(QStringLiteral(ZARVO_ENGINE), {syntax});
        // Gives false when the engine could not be started as well as when it runs longer than a
        // minute.
        QVERIFY(engine.waitForFinished(60000));
        const QString err = QString::fromUtf8(engine.readAllStandardError());
        const QString out = QString::fromUtf8(engine.readAllStandardOutput());
        QVERIFY2(engine.exitCode() == 0, qPrintable(err));
        // Looks for the variable names only. The estimates are left unchecked, so the test does
        // not depend on their exact values.
        QVERIFY2(out.contains(QStringLiteral("item1")) && out.contains(QStringLiteral("group")), qPrintable(out));
    }

    // A default missing code that is a real value gives way to one that is none; one the
    // user chose is refused.
    void missingCodeCollidesWithNoValue()
    {
        CImportData c;
        QString error;
        QVERIFY(c.open(csv(QStringLiteral("codes.csv"), "x,y\n-99,1\n-999,2\n3,NA\n"), error));
        // Both -99 and -999 are real values of x, so neither can stand for a missing cell and
        // -9999 is used.
        QCOMPARE(c.missingCode(), -9999);
        const QString data = _dir.filePath(QStringLiteral("codes.dat"));
        QVERIFY(c.write(data, error));
        // The real -99 and -999 stay as they are, and only the NA in y turns into the new code.
        QCOMPARE(readAll(data), QByteArray("-99 1\n-999 2\n3 -9999\n"));
        c.setMissingCode(-99);
        // Another file name is needed here: codes.dat exists from the write above and could not
        // show that nothing was written.
        QVERIFY(!c.write(_dir.filePath(QStringLiteral("other.dat")), error));
        // The row number counts data rows without the header, so row 1 is the second line of the
        // file.
        QCOMPARE(error, QStringLiteral("The missing code -99 is a real value of x (row 1): choose another code."));
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral("other.dat"))));
    }

    // Each refused choice says why and where, and writes nothing.
    void refusedChoicesWriteNothing_data()
    {
        // An empty "missing" leaves the column's codes alone, and an empty "message" means that
        // the choice is accepted and the file written.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("kind"); // -1 keeps the guess
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        // The file opens although its first column is mixed; the refusal comes at write(), after
        // the user has had the chance to name the text as missing.
        QTest::newRow("numbers and text")
            << QByteArray("a,b\n1,2\nn/a,3\n") << 0 << -1 << QString()
            << "The column a mixes numbers and text: row 2 holds \"n/a\". Add the text to the column's missing "
               "codes, leave the column out, or correct the file.";
        QTest::newRow("text made continuous")
            << QByteArray("a,b\nred,2\nblue,3\n") << 0 << int(VariableKind::Continuous) << QString()
            << "a holds text (row 1: \"red\"), which a continuous variable cannot: make it ordinal or nominal, or "
               "leave it out.";
        // The 1 in the first row would pass as an ordinal code, so the message points to the
        // second row.
        QTest::newRow("fractions made ordinal")
            << QByteArray("a,b\n1,2\n2.5,3\n") << 0 << int(VariableKind::Ordinal) << QString()
            << "a is ordinal, but row 2 holds 2.5, which is not a whole number.";
        // The same text as in the first case. With n/a named as a missing code the column holds
        // numbers only, and the cell is written as -99.
        QTest::newRow("the text is a missing code, the rest numbers: accepted")
            << QByteArray("a,b\n1,2\nn/a,3\n") << 0 << int(VariableKind::Ordinal) << QStringLiteral("n/a")
            << QString();
    }
    void refusedChoicesWriteNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, column);
        QFETCH(int, kind);
        QFETCH(QString, missing);
        QFETCH(QString, message);
        CImportData c;
        QString error;
        QVERIFY(c.open(csv(QStringLiteral("in.csv"), text), error));
        // Numbers from 0 up are cast to a VariableKind, which is why the value for keeping the
        // guess is negative.
        if (kind >= 0)
            c.variables()->setKind(column, VariableKind(kind));
        if (!missing.isEmpty())
            c.variables()->setData(c.variables()->index(column, MImportData::Missing), missing);
        const QString data = _dir.filePath(QStringLiteral("refused.dat"));
        // The cases share one output name, so files from an accepted case must go before their
        // absence can prove anything.
        QFile::remove(data);
        QFile::remove(CImportData::codebookPath(data));
        const bool written = c.write(data, error);
        // In the accepted case the message is empty, so a successful open() and write() must also
        // leave no text in error.
        QCOMPARE(error, message);
        QCOMPARE(written, message.isEmpty());
        // Data file and codebook go together: both exist after a success and neither after a
        // refusal.
        QCOMPARE(QFile::exists(data), written);
        QCOMPARE(QFile::exists(CImportData::codebookPath(data)), written);
        if (written)
            QCOMPARE(readAll(data), QByteArray("1 2\n-99 3\n"));
    }

    // Into the default command set: the empty commands are filled where they stand, in
    // one step that one undo takes back.
    void insertsCommandsAsOneUndoableEdit()
    {
        QTextDocument doc;
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        const QString original = QStringLiteral("DATA: ;\nVARIABLES: ;\nORDINAL: ;\nNOMINAL: ;\nMISSING: ;\n"
                                                "CLUSTERID: ;\nMODEL: y ~ x;\n");
        // setPlainText() clears the undo history, so whatever can be undone later comes from
        // insertCommands() alone.
        doc.setPlainText(original);
        const CImportData::Commands commands{{"DATA", "d.dat"},   {"VARIABLES", "y x g"}, {"MISSING", "-99"},
                                             {"ORDINAL", "y"},    {"NOMINAL", ""},        {"COUNT", ""},
                                             {"CLUSTERID", "g"}};
        CImportData::insertCommands(&doc, commands, false);
        // The order of the document wins over the order of the list: MISSING stays behind NOMINAL.
        // NOMINAL is kept though it is empty, and the empty COUNT adds no line because the
        // document has none.
        QCOMPARE(doc.toPlainText(), QStringLiteral("DATA: d.dat;\nVARIABLES: y x g;\nORDINAL: y;\nNOMINAL: ;\n"
                                                   "MISSING: -99;\nCLUSTERID: g;\nMODEL: y ~ x;\n"));
        QVERIFY(doc.isUndoAvailable());
        doc.undo();
        QCOMPARE(doc.toPlainText(), original);
        // Nothing is left to undo after one step, which proves that the filled commands form a
        // single edit.
        QVERIFY(!doc.isUndoAvailable());
    }

    // Commands of another case and over several lines are replaced; those missing go first,
    // after an engine line; a commented command stays.
    void replacesOldCommandsAndAddsTheRest()
    {
        QTextDocument doc;
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        doc.setPlainText(QStringLiteral("#!zarvo-beta\n# DATA: notes.dat;\ndata : old.dat;\nvariables: a\n  b c;\n"
                                        "MODEL: y ~ x;\n"));
        CImportData::insertCommands(&doc,
                                    {{"DATA", "new.dat"}, {"VARIABLES", "y x"}, {"MISSING", "-99"}, {"ORDINAL", "y"},
                                     {"NOMINAL", ""}},
                                    false);
        // MISSING and ORDINAL are new and go below the first line in the order of the list, while
        // the empty NOMINAL is not added. The old VARIABLES command goes with its second line, up
        // to the semicolon.
        QCOMPARE(doc.toPlainText(), QStringLiteral("#!zarvo-beta\nMISSING: -99;\nORDINAL: y;\n# DATA: notes.dat;\n"
                                                   "DATA: new.dat;\nVARIABLES: y x;\nMODEL: y ~ x;\n"));
    }

    // Names the engine cannot read are made readable and kept apart.
    void makesUsableNames()
    {
        CImportData c;
        QString error;
        // One case in each column: a blank, a digit in front, a dot, a plain name, no name, and a
        // quoted name.
        QVERIFY(c.open(csv(QStringLiteral("names.csv"), "first name,2nd,x.y,X,,\"Z\"\n1,2,3,4,5,6\n"), error));
        QStringList names;
        for (const ImportVariable& v : c.variables()->variables())
            names << v.name;
        // The column without a name is called after its position, the fifth, which gives V5.
        QCOMPARE(names, (QStringList{"first_name", "v2nd", "x_y", "X", "V5", "Z"}));
        // Renames X so that it differs from x_y only in case. write() still refuses, so names are
        // compared without regard to case.
        c.variables()->setData(c.variables()->index(3, MImportData::Name), QStringLiteral("x_Y"));
        QVERIFY(!c.write(_dir.filePath(QStringLiteral("names.dat")), error));
        QCOMPARE(error, QStringLiteral("Two variables are named x_Y: rename one of them."));
    }
};

// The test class is declared in this source file, so the output of moc has to be included after
// it; without that the program would not link.
ZARVO_TEST_MAIN(TestImportData)
#include "tst_importdata.moc"
