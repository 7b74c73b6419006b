#include "cimportdata.h"
#include "datasummary.h"
#include "testsupport.h"
#include "vdataview.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

// The data view of a document's DATA file: what the syntax says about the data, the
// summary of each variable and of the missing-data patterns, read on a worker thread.
class TestDataView : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static const VariableSummary* variable(const DataSummary& s, const QString& name)
    {
        for (const VariableSummary& v : s.variables)
            if (v.name == name)
                return &v;
        return nullptr;
    }
    // The imported SPSS fixture, as the document that import makes describes it.
    DataDescription imported()
    {
        CImportData c;
        QString error;
        if (!c.open(QStringLiteral(ZARVO_FIXTURES "/survey.sav"), error))
            return {};
        const QString data = _dir.filePath(QStringLiteral("survey.dat"));
        if (!c.write(data, error))
            return {};
        QTextDocument doc;
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        doc.setPlainText(QStringLiteral("MODEL: score ~ item1;\n"));
        CImportData::insertCommands(&doc, c.commands(QStringLiteral("survey.dat")), false);
        DataDescription d;
        DataDescription::fromSyntax(doc.toPlainText(), _dir.path(), d, error);
        return d;
    }

private slots:
    void initTestCase() { TestSupport::startTestProcess(); }

    void readsTheSyntax()
    {
        DataDescription d;
        QString error;
        QVERIFY(DataDescription::fromSyntax(QStringLiteral("# DATA: old.dat;\ndata : sub/my file.dat;\nVARIABLES: a b\n c;"
                                                           "MISSING: -99; ordinal: b; CLUSTERID: c; # NOMINAL: a;\n"),
                                            QStringLiteral("/x/y"), d, error));
        QCOMPARE(d.dataPath, QStringLiteral("/x/y/sub/my file.dat"));
        QCOMPARE(d.variables, (QStringList{"a", "b", "c"}));
        QVERIFY(d.hasMissingCode);
        QCOMPARE(d.missingCode, -99.0);
        QCOMPARE(d.ordinal, QStringList{"b"});
        QVERIFY(d.nominal.isEmpty());
        QCOMPARE(d.clusters, QStringList{"c"});
        QVERIFY(!DataDescription::fromSyntax(QStringLiteral("DATA: ;\nMODEL: y ~ x;"), QStringLiteral("/x"), d, error));
        QCOMPARE(error, QStringLiteral("The syntax names no data file (DATA: file;)."));
    }

    // n, missing share, mean and SD, categories with their codebook labels, levels and
    // patterns, as the imported file holds them.
    void summarisesImportedData()
    {
        const DataDescription d = imported();
        QVERIFY(!d.dataPath.isEmpty());
        DataSummary s;
        QString error;
        QVERIFY2(DataSummaries::summarise(d, s, error), qPrintable(error));
        QCOMPARE(s.rows, 12);
        const VariableSummary* item1 = variable(s, QStringLiteral("item1"));
        QVERIFY(item1);
        QCOMPARE(item1->kind, QStringLiteral("ordinal"));
        QCOMPARE(item1->observed, 10); // -9 user-missing, one system-missing
        QCOMPARE(item1->counts.value(1), 2);
        QCOMPARE(item1->counts.value(5), 2);
        QVERIFY(!item1->counts.contains(-99));
        QCOMPARE(item1->labels.value(5), QStringLiteral("strongly agree"));
        const VariableSummary* score = variable(s, QStringLiteral("score"));
        QCOMPARE(score->observed, 11);
        QCOMPARE(score->mean, (10.5 + 11.25 + 9.75 + 12 + 13.5 + 8.25 + 10 + 11 + 12.5 + 9 + 14) / 11);
        QVERIFY(std::abs(score->sd - 1.8134598) < 1e-6);
        QCOMPARE(std::accumulate(score->histogram.begin(), score->histogram.end(), qint64(0)), 11);
        // school is the cluster identifier; nothing else is constant within schools.
        QCOMPARE(variable(s, QStringLiteral("school"))->kind, QStringLiteral("cluster identifier"));
        QCOMPARE(variable(s, QStringLiteral("gender"))->level, 1);
        // Patterns: every row counted once, the complete rows first.
        qint64 rows = 0;
        for (const MissingPattern& p : s.patterns)
            rows += p.rows;
        QCOMPARE(rows, 12);
        QCOMPARE(s.patterns[0].rows, 6);
        QVERIFY(std::all_of(s.patterns[0].observed.begin(), s.patterns[0].observed.end(), [](bool b) { return b; }));
        QCOMPARE(s.patterns.size(), std::size_t(6)); // complete, and one for each of five variables
    }

    void findsLevels()
    {
        TestSupport::writeFile(_dir.path(), QStringLiteral("levels.dat"),
                               "1 10 5 0.5\n1 10 5 0.7\n2 20 6 0.1\n2 20 -99 0.2\n3 30 7 0.9\n3 31 7 0.3\n");
        DataDescription d;
        QString error;
        QVERIFY(DataDescription::fromSyntax(QStringLiteral("DATA: levels.dat; VARIABLES: school class size x;"
                                                           "MISSING: -99; CLUSTERID: school class;"),
                                            _dir.path(), d, error));
        DataSummary s;
        QVERIFY2(DataSummaries::summarise(d, s, error), qPrintable(error));
        QCOMPARE(variable(s, QStringLiteral("size"))->level, 3);  // constant within schools, one cell missing
        QCOMPARE(variable(s, QStringLiteral("x"))->level, 1);
        QCOMPARE(variable(s, QStringLiteral("size"))->missing, 1);
    }

    // The window fills from the worker thread; a file that cannot be read says so there.
    void viewLoadsInTheBackground()
    {
        VDataView view(imported());
        QSignalSpy loaded(&view, &VDataView::did_load);
        view.show();
        QVERIFY(loaded.wait(20000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(view.variablesTable()->rowCount(), 7);
        QCOMPARE(view.variablesTable()->item(2, 0)->text(), QStringLiteral("item1"));
        QCOMPARE(view.variablesTable()->item(2, 4)->text(), QStringLiteral("16.7"));
        QVERIFY(view.variablesTable()->item(2, 7)->text().startsWith(QStringLiteral("1 strongly disagree: 2 · ")));
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("12 rows, 7 variables, 6 missing-data patterns."));
        QVERIFY(!view.patternChart()->grab().isNull());

        DataDescription gone;
        gone.dataPath = _dir.filePath(QStringLiteral("none.dat"));
        VDataView failed(gone);
        QSignalSpy failedSpy(&failed, &VDataView::did_load);
        QVERIFY(failedSpy.wait(20000));
        QCOMPARE(failedSpy.first().first().toBool(), false);
        QVERIFY(failed.statusLabel()->text().startsWith(QStringLiteral("none.dat cannot be read: ")));
    }

    // The cells: missing ones shaded and empty, or filled from a chosen imputation and
    // marked; the observed cells never change.
    void cellsShowImputedValues()
    {
        QTemporaryDir dir;
        TestSupport::writeFile(dir.path(), QStringLiteral("d.dat"), "1 7\n-99 8\n3 -99\n");
        TestSupport::writeFile(dir.path(), QStringLiteral("imps.names"), "imp\nx\ny\n");
        TestSupport::writeFile(dir.path(), QStringLiteral("imps.dat"), "1 1 7\n1 2.5 8\n1 3 9.5\n2 1 7\n2 4 8\n2 3 6\n");
        const QString syntax = QStringLiteral("DATA: d.dat; VARIABLES: x y; MISSING: -99; SAVE: stacked = imps.dat;");
        DataDescription d;
        QString error;
        QVERIFY(DataDescription::fromSyntax(syntax, dir.path(), d, error));
        VDataView view(d, nullptr, syntax, dir.path());
        QSignalSpy loaded(&view, &VDataView::did_load);
        QVERIFY(loaded.wait(20000));
        MDataCells* cells = view.cells();
        QCOMPARE(cells->rowCount(), 3);
        QCOMPARE(cells->columnCount(), 2);
        QCOMPARE(view.imputationBox()->count(), 3);
        const QModelIndex missingX = cells->index(1, 0), observed = cells->index(0, 1);
        QVERIFY(!cells->data(missingX).isValid());
        QVERIFY(!cells->isImputed(missingX));
        view.imputationBox()->setCurrentIndex(2);
        QCOMPARE(cells->data(missingX).toString(), QStringLiteral("4"));
        QVERIFY(cells->isImputed(missingX));
        QCOMPARE(cells->data(cells->index(2, 1)).toString(), QStringLiteral("6"));
        QCOMPARE(cells->data(observed).toString(), QStringLiteral("7"));
        QVERIFY(!cells->isImputed(observed));
        view.imputationBox()->setCurrentIndex(1);
        QCOMPARE(cells->data(missingX).toString(), QStringLiteral("2.5"));
    }

    // A window closed while its file is read: the worker's answers find no window and are
    // dropped (the sanitizers see any use of the window that went).
    void closedWhileReading()
    {
        auto* view = new VDataView(imported());
        QCOMPARE(VDataView::runningReaders(), 1);
        delete view;
        QTRY_COMPARE(VDataView::runningReaders(), 0);
        QCoreApplication::processEvents();
    }
};

ZARVO_TEST_MAIN(TestDataView)
#include "tst_dataview.moc"
