/*
 * Checks that saved imputations are matched to the cells that were missing in the data.
 * DataDescription and SavedImputations are both taken from the same syntax text, and
 * ImputationData::read() then joins the data file with the saved files. Small files written by
 * hand cover the layouts with known values, and one run of the engine covers a file it saved
 * itself. That result is also shown in a VImputationView.
 */
#include "imputations.h"
#include "testsupport.h"

#include <QComboBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Saved imputations read back beside the data: the imputed values of exactly the missing
// cells, per imputation or pooled, in every layout SAVE writes.
class TestImputations : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Makes the values into one text for comparison. QString::number() keeps six significant
    // digits, which is enough for the short decimals used here.
    static QString join(const std::vector<double>& v)
    {
        QStringList out;
        for (double x : v)
            out << QString::number(x);
        return out.join(QLatin1Char(' '));
    }

private slots:
    void initTestCase() { TestSupport::startTestProcess(); }

    void readsEachLayout_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QStringList>("files"); // name, then content, pairs
        const QByteArray names = "imp\nx\ny\n";
        // The cases hold the same two imputations of d.dat, where x is missing in the second row
        // and y in the third. The values for x are 2.5 and 4, and those for y are 9.5 and 6.
        QTest::newRow("stacked") << "SAVE: stacked = imps.dat;"
                                 << QStringList{"imps.names", names, "imps.dat",
                                                "1 1 7\n1 2.5 8\n1 3 9.5\n2 1 7\n2 4 8\n2 3 6\n"};
        // Without a layout word before the file name the file is read as stacked.
        QTest::newRow("stacked with header and commas, no keyword")
            << "SAVE: imps.csv; header; csv;"
            << QStringList{"imps.names", names, "imps.csv", "imp,x,y\n1,1,7\n1,2.5,8\n1,3,9.5\n2,1,7\n2,4,8\n2,3,6\n"};
        // The star stands for the number of the imputation and is dropped in the name of the names
        // file. The number is in the file name, so the rows have no imp column.
        QTest::newRow("separate") << "SAVE: separate = imp*.dat;"
                                  << QStringList{"imp.names", "x\ny\n", "imp1.dat", "1 7\n2.5 8\n3 9.5\n", "imp2.dat",
                                                 "1 7\n4 8\n3 6\n"};
        // Imputation 0 is the data with its gaps. In imputation 2 case 3 comes before case 2, so
        // the rows must be matched by the case column; matched by position, x would get 3 instead
        // of 4.
        QTest::newRow("long") << "SAVE: long = imps.csv; csv;"
                              << QStringList{"imps.names", "imp\ncase\nx\ny\n", "imps.csv",
                                             "0,1,1,7\n0,2,NA,8\n0,3,3,NA\n1,1,1,7\n1,2,2.5,8\n1,3,3,9.5\n"
                                             "2,1,1,7\n2,3,3,6\n2,2,4,8\n"};
    }
    void readsEachLayout()
    {
        QFETCH(QString, save);
        QFETCH(QStringList, files);
        // Each case has a folder of its own, since two layouts use the name imps.names with
        // different content.
        QTemporaryDir dir;
        TestSupport::writeFile(dir.path(), QStringLiteral("d.dat"), "1 7\n-99 8\n3 -99\n");
        // Steps through pairs of name and content; a name without content at the end would be
        // passed over.
        for (int i = 0; i + 1 < files.size(); i += 2)
            TestSupport::writeFile(dir.path(), files[i], files[i + 1].toUtf8());
        const QString syntax = QStringLiteral("DATA: d.dat;\nVARIABLES: x y;\nMISSING: -99;\n") + save
                               + QStringLiteral("\nMODEL: y ~ x;\n");
        DataDescription d;
        SavedImputations s;
        QString error;
        QVERIFY(DataDescription::fromSyntax(syntax, dir.path(), d, error));
        QVERIFY(SavedImputations::fromSyntax(syntax, dir.path(), s));
        ImputationData data;
        QVERIFY2(ImputationData::read(d, s, data, error), qPrintable(error));
        QCOMPARE(data.imputations(), 2);
        // These are positions in VARIABLES counted from 0, so both x and y have missing cells.
        QCOMPARE(data.incomplete(), (std::vector<int>{0, 1}));
        QCOMPARE(join(data.observedValues(0)), QStringLiteral("1 3"));
        QCOMPARE(join(data.imputedValues(0, 1)), QStringLiteral("2.5"));
        QCOMPARE(join(data.imputedValues(0, 2)), QStringLiteral("4"));
        // Imputations are counted from 1, and 0 stands for all of them together, in order of
        // imputation.
        QCOMPARE(join(data.imputedValues(0, 0)), QStringLiteral("2.5 4"));
        QCOMPARE(join(data.imputedValues(1, 0)), QStringLiteral("9.5 6"));
    }

    void saysWhatIsMissing()
    {
        DataDescription d;
        SavedImputations s;
        QString error;
        TestSupport::writeFile(_dir.path(), QStringLiteral("d.dat"), "1 2\n");
        const QString syntax = QStringLiteral("DATA: d.dat; VARIABLES: x y; SAVE: stacked = none.dat;");
        // A SAVE command that names no file means there are no saved imputations to read.
        QVERIFY(!SavedImputations::fromSyntax(QStringLiteral("DATA: d.dat; SAVE: ;"), _dir.path(), s));
        QVERIFY(DataDescription::fromSyntax(syntax, _dir.path(), d, error));
        QVERIFY(SavedImputations::fromSyntax(syntax, _dir.path(), s));
        ImputationData data;
        QVERIFY(!ImputationData::read(d, s, data, error));
        // Only the end is compared, which leaves open what the message puts before the file name.
        QVERIFY2(error.endsWith(QStringLiteral("none.names cannot be read: run the syntax to save the imputations first.")),
                 qPrintable(error));
    }

    // The engine's own stacked file: every missing cell of the outcome gets one value per
    // imputation, the observed cells are never replaced, and the window shows them.
    void theEnginesImputations()
    {
        QByteArray data;
        for (int i = 0; i < 60; ++i) {
            const double x = (i % 10) - 4.5;
            // y is missing in every sixth row and g in every fifth, so 10 and 12 of the 60 cells.
            // For i = 1, x is -3.5, y is 1 - 1.75 + 0 = -0.75, and g is 1.
            data += QByteArray::number(x) + ' '
                    + (i % 6 == 0 ? QByteArray("-99") : QByteArray::number(1 + 0.5 * x + ((i * 7) % 5 - 2) * 0.3)) + ' '
                    + (i % 5 == 0 ? QByteArray("-99") : QByteArray::number(i % 3 ? 1 : 2)) + '\n';
        }
        TestSupport::writeFile(_dir.path(), QStringLiteral("e.dat"), data);
        const QString syntax = QStringLiteral("DATA: e.dat;\nVARIABLES: x y g;\nMISSING: -99;\nORDINAL: g;\n"
                                              "MODEL: y ~ x g;\nSEED: 5;\nBURN: 100;\nITERATIONS: 300;\nNIMPS: 3;\n"
                                              "SAVE: stacked = e-imps.dat;\n");
        const QString path = TestSupport::writeFile(_dir.path(), QStringLiteral("e.imp"), syntax.toUtf8());
        QProcess engine;
        engine.start(QStringLiteral(ZARVO_ENGINE), {path});
        QVERIFY(engine.waitForFinished(120000));
        QVERIFY2(engine.exitCode() == 0, engine.readAllStandardError().constData());
        DataDescription d;
        SavedImputations s;
        QString error;
        QVERIFY(DataDescription::fromSyntax(syntax, _dir.path(), d, error));
        QVERIFY(SavedImputations::fromSyntax(syntax, _dir.path(), s));
        // Held by a shared pointer because the view below is given the same object.
        auto imputations = std::make_shared<ImputationData>();
        QVERIFY2(ImputationData::read(d, s, *imputations, error), qPrintable(error));
        QCOMPARE(imputations->imputations(), 3);
        // x is complete and so is left out; y and g are variables 1 and 2.
        QCOMPARE(imputations->incomplete(), (std::vector<int>{1, 2}));
        QCOMPARE(imputations->imputedValues(1, 2).size(), std::size_t(10));
        // The 10 missing cells of y in each of 3 imputations.
        QCOMPARE(imputations->imputedValues(1, 0).size(), std::size_t(30));
        // g is ordinal with the codes 1 and 2, so an imputed value between or outside them would
        // be wrong.
        for (double g : imputations->imputedValues(2, 0))
            QVERIFY(g == 1 || g == 2);
        // Compares x, variable 0, row by row with the data. The index into imputed starts at 0 for
        // the first imputation, unlike the argument of imputedValues(), where 0 means all.
        for (int m = 0; m < 3; ++m)
            for (std::size_t r = 0; r < 60; ++r)
                if (!std::isnan(imputations->data[0][r]))
                    QCOMPARE(imputations->imputed[std::size_t(m)][0][r], imputations->data[0][r]);

        VImputationView view(imputations, d);
        QCOMPARE(view.variableBox()->count(), 2);
        // The three imputations and one entry for all of them together.
        QCOMPARE(view.imputationBox()->count(), 4);
        view.imputationBox()->setCurrentIndex(2);
        view.variableBox()->setCurrentIndex(1);
        // grab() makes the chart paint itself for the chosen variable and imputation. The test
        // asks only for a picture, not for what is on it.
        QVERIFY(!view.chart()->grab().isNull());
    }
};

ZARVO_TEST_MAIN(TestImputations)
#include "tst_imputations.moc"
