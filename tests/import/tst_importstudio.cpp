/*
 * Runs the import and the data view in a real main window and answers the dialogs from a
 * DialogScript. Answers are queued before the action is triggered, because the action returns only
 * once its dialogs are done, and they are used up in the order queued; pending() at 0 afterwards
 * shows that none was left over. The tests then look at the files on disk and at the text and undo
 * state of the documents. Each test gets a new window, while the folder is shared, so a data file
 * left behind may have to be deleted first.
 */
#include "cimportdata.h"
#include "dialogscript.h"
#include "startpage.h"
#include "../app/studiotest.h"
#include "ui_workspace.h"
#include "vdataview.h"
#include "vimportdata.h"
#include "wsyntaxeditor.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

// File › Import Data... as a user takes it: a file chosen, the dialog answered, the data
// file written and the commands in the document; bad input stops with a message and
// leaves files and document as they were.
class TestImportStudio : public QObject
{
    Q_OBJECT

    QTemporaryDir _tmp;
    QString _dir; // a folder with a blank in its name
    // Valid only between init() and cleanup().
    MainWindow* _window = nullptr;

    // The import puts its output beside the source, so it works on a copy and leaves the fixture
    // folder alone. QFile::copy() does not overwrite, hence the removal first.
    QString copyFixture(const char* name)
    {
        const QString to = _dir + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(to);
        QFile::copy(QStringLiteral(ZARVO_FIXTURES "/") + QLatin1String(name), to);
        return to;
    }
    static QString text(Workspace* doc) { return doc->ui->te_SyntaxEditor->toPlainText(); }
    // Presses OK on the import dialog. The cast is unchecked, so use this only where the import
    // dialog is the next one to open. accept() can refuse and leave the dialog open, so the real
    // result is passed on rather than an assumed Accepted.
    static int importAccepting(QDialog& d)
    {
        static_cast<VImportData&>(d).accept();
        return d.result();
    }

private slots:
    void initTestCase()
    {
        // The blank checks that such a path gets through the import and into the DATA command
        // whole.
        _dir = _tmp.filePath(QStringLiteral("my data"));
        QDir().mkpath(_dir);
    }
    // Qt Test calls init() and cleanup() around every test function and every data row, so no
    // document or undo step carries over.
    void init() { _window = StudioTest::openStudio(); }
    void cleanup() { StudioTest::closeStudio(_window); }

    // From the start page with no document: the commands fill a new document's command
    // set, naming the data file by its whole path; one undo takes them back.
    void fromTheStartPageIntoANewDocument()
    {
        const QString sav = copyFixture("survey.sav");
        // With an old survey.dat in place the import would ask before replacing it, and this
        // script has no answer to that question.
        QFile::remove(_dir + QStringLiteral("/survey.dat"));
        DialogScript script;
        script.chooseFile(sav);
        // Starts at -1, a number no count can give, so a dialog that did not open is told apart
        // from an empty list.
        int targets = -1;
        script.answerDialog([&](QDialog& d) {
            targets = static_cast<VImportData&>(d).targetBox()->count();
            return importAccepting(d);
        });
        // click() works on a hidden button too, so visibility is checked separately.
        QVERIFY(_window->startPage()->importButton()->isVisible());
        _window->startPage()->importButton()->click();
        QCOMPARE(script.pending(), 0);
        QCOMPARE(targets, 1); // no current document to offer
        const QList<Workspace*> docs = StudioTest::documents(*_window);
        QCOMPARE(docs.size(), 1);
        const QString data = QDir(_dir).filePath(QStringLiteral("survey.dat"));
        QVERIFY(QFile::exists(data));
        QVERIFY(QFile::exists(CImportData::codebookPath(data)));
        const QString t = text(docs[0]);
        // The new document has no file of its own, so there is no folder from which a bare file
        // name could be found.
        QVERIFY2(t.contains(QStringLiteral("DATA: %1;").arg(data)), qPrintable(t));
        QVERIFY(t.contains(QStringLiteral("VARIABLES: id school item1 item2 gender score group;")));
        QVERIFY(t.contains(QStringLiteral("ORDINAL: item1 item2 gender;")));
        QVERIFY(t.contains(QStringLiteral("NOMINAL: group;")));
        QVERIFY(t.contains(QStringLiteral("CLUSTERID: school;")));
        QVERIFY(t.contains(QStringLiteral("MISSING: -99;")));
        docs[0]->on_undo();
        // The editor's text has no carriage returns, so they are taken out of the default set
        // before the two are compared.
        QCOMPARE(text(docs[0]), Controllers::SettingsController._defaultCommandSet.remove(QLatin1Char('\r')));
    }

    // Into the open syntax file: the data file beside it, named by its file name; a
    // second import asks before replacing it and replaces the commands, never doubling them.
    void intoTheCurrentDocumentTwice()
    {
        // Semicolons part the fields and commas mark the decimals, so 2,5 must be read as 2.5. The
        // repeated class numbers make a cluster identifier, and the text in sex makes a nominal
        // variable.
        const QString csv = TestSupport::writeFile(_dir, QStringLiteral("pupils.csv"),
                                                   "pupil;class;score;sex\n1;1;2,5;f\n2;1;3,25;m\n3;2;NA;f\n4;2;1;m\n"
                                                   "5;3;1;f\n6;3;2;m\n7;4;3;f\n8;4;4;m\n");
        const QString syntax = TestSupport::writeFile(_dir, QStringLiteral("model.imp"), "MODEL: score ~ sex;\n");
        // Without an old data file the first import asks no question, so the dialog needs the only
        // answer after the file choice.
        QFile::remove(_dir + QStringLiteral("/pupils.dat"));
        _window->on_open(syntax);
        // value(0) gives a null pointer for an empty list, which the next line reports as a
        // failure instead of a crash.
        Workspace* doc = StudioTest::documents(*_window).value(0);
        QVERIFY(doc);
        DialogScript script;
        script.chooseFile(csv);
        script.answerDialog(importAccepting);
        _window->importDataAction()->trigger();
        // The document had only a MODEL line, so the commands go in front of it. ORDINAL and COUNT
        // do not appear because no variable has those kinds.
        const QString first = QStringLiteral("DATA: pupils.dat;\nVARIABLES: pupil class score sex;\nMISSING: -99;\n"
                                             "NOMINAL: sex;\nCLUSTERID: class;\nMODEL: score ~ sex;\n");
        QCOMPARE(text(doc), first);
        // The decimals now have points, NA is -99, and f and m are 1 and 2.
        QCOMPARE(StudioTest::readAll(_dir + QStringLiteral("/pupils.dat")),
                 QByteArray("1 1 2.5 1\n2 1 3.25 2\n3 2 -99 1\n4 2 1 2\n5 3 1 1\n6 3 2 2\n7 4 3 1\n8 4 4 2\n"));

        script.chooseFile(csv);
        script.answerDialog([](QDialog& d) {
            auto& v = static_cast<VImportData&>(d);
            // Clears the check box of the first variable, pupil, through the model, as a click in
            // the table would.
            v.variablesView()->model()->setData(v.variablesView()->model()->index(0, MImportData::Include),
                                                Qt::Unchecked, Qt::CheckStateRole);
            return importAccepting(d);
        });
        // Queued after the dialog's answer because the question about the existing file comes once
        // the dialog is accepted.
        script.press(QMessageBox::Yes);
        _window->importDataAction()->trigger();
        QCOMPARE(script.pending(), 0);
        QVERIFY(script.seen[script.seen.size() - 1].text.contains(QStringLiteral("exists already")));
        // The only difference from the first import is that pupil is gone from VARIABLES; a
        // command inserted twice would show here. replace() changes its string in place, so it
        // works on a copy.
        QCOMPARE(text(doc), QString(first).replace(QStringLiteral("pupil class"), QStringLiteral("class")));
        QCOMPARE(StudioTest::readAll(_dir + QStringLiteral("/pupils.dat")), QByteArray("1 2.5 1\n1 3.25 2\n2 -99 1\n2 1 2\n3 1 1\n3 2 2\n4 3 1\n4 4 2\n"));
    }

    // View › Data View... reads the document's DATA file (relative to the document) in a
    // window of its own; a document without DATA says so.
    void dataViewOfTheDocument()
    {
        TestSupport::writeFile(_dir, QStringLiteral("view.dat"), "1 2\n-99 3\n4 5\n");
        const QString syntax = TestSupport::writeFile(_dir, QStringLiteral("view.imp"),
                                                      "DATA: view.dat;\nVARIABLES: x y;\nMISSING: -99;\n");
        _window->on_open(syntax);
        QVERIFY(_window->dataViewAction()->isEnabled());
        _window->dataViewAction()->trigger();
        auto* view = _window->findChild<VDataView*>();
        QVERIFY(view);
        QVERIFY(view->isVisible());
        // The view can be visible before its data are in, so the check is repeated while events
        // are handled, until it holds or times out.
        QTRY_VERIFY(view->isLoaded());
        QCOMPARE(view->summary()->rows, 3);
        // The -99 in the second row of x is counted as missing, as the MISSING command says.
        QCOMPARE(view->summary()->variables[0].missing, 1);
        view->close();
        // Closing leaves the deletion of the view as a posted event. Sending that event now
        // removes the view, so the next line need not wait for an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!_window->findChild<VDataView*>());

        Workspace* doc = StudioTest::documents(*_window).value(0);
        // Puts a syntax without DATA into the same document, so the action now has no file to
        // show.
        doc->loadContent(QStringLiteral("MODEL: y ~ x;\n"));
        DialogScript script;
        script.press(QMessageBox::Ok);
        _window->dataViewAction()->trigger();
        QCOMPARE(script.last().text, QStringLiteral("The syntax names no data file (DATA: file;)."));
        QVERIFY(!_window->findChild<VDataView*>());
    }

    void badInputChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // Says where the input is refused: false when reading fails and no dialog opens, true when
        // the file can be read but the choices in the dialog cannot be written.
        QTest::addColumn<bool>("dialogShown");
        QTest::addColumn<QString>("message");
        QFile sav(QStringLiteral(ZARVO_FIXTURES "/survey.sav"));
        QVERIFY(sav.open(QIODevice::ReadOnly));
        const QByteArray spss = sav.readAll();
        // The first 700 bytes begin like a real SPSS file, so the failure comes from the part that
        // is cut off.
        QTest::newRow("cut short") << "cut.sav" << spss.left(700) << false << "cut.sav cannot be read as a SPSS file";
        QTest::newRow("not what the suffix says") << "text.dta" << QByteArray("a,b\n1,2\n") << false
                                                  << "text.dta cannot be read as a Stata file";
        QTest::newRow("SPSS named CSV") << "spss.csv" << spss << false << "spss.csv is not a text file";
        QTest::newRow("empty") << "empty.csv" << QByteArray() << false << "empty.csv is empty.";
        QTest::newRow("ragged") << "ragged.csv" << QByteArray("a,b\n1,2\n3\n") << false
                                << "ragged.csv: Line 3 has 1 field, expected 2";
        QTest::newRow("numbers and text") << "mixed.csv" << QByteArray("a,b\n1,2\nn/a,3\n") << true
                                          << "The column a mixes numbers and text: row 2 holds \"n/a\".";
    }
    void badInputChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, dialogShown);
        QFETCH(QString, message);
        const QString path = TestSupport::writeFile(_dir, name, content);
        const QString syntax = TestSupport::writeFile(_dir, QStringLiteral("bad.imp"), "DATA: ;\nMODEL: y ~ x;\n");
        _window->on_open(syntax);
        Workspace* doc = StudioTest::documents(*_window).value(0);
        QVERIFY(doc);
        // Taken after the input and the syntax are written, so any new name in the later list
        // comes from the import.
        const QStringList before = QDir(_dir).entryList(QDir::Files);
        DialogScript script;
        script.chooseFile(path);
        bool stayedOpen = false;
        if (dialogShown)
            script.answerDialog([&](QDialog& d) {
                // accept() meets the refusal here and the error box opens on top of the dialog,
                // which is why the press of OK is queued before the import starts. The result
                // shows that the dialog stayed open, and Rejected then ends it.
                static_cast<VImportData&>(d).accept();
                stayedOpen = d.result() != QDialog::Accepted;
                return int(QDialog::Rejected);
            });
        script.press(QMessageBox::Ok);
        _window->importDataAction()->trigger();
        QCOMPARE(script.pending(), 0);
        // One comparison covers both ways: the flag stays false when no dialog opened, and turns
        // true only if the dialog opened and did not accept.
        QCOMPARE(stayedOpen, dialogShown);
        QCOMPARE(script.last().title, QStringLiteral("Error!"));
        QVERIFY2(script.last().text.startsWith(message), qPrintable(script.last().text));
        QCOMPARE(QDir(_dir).entryList(QDir::Files), before);
        QCOMPARE(text(doc), QStringLiteral("DATA: ;\nMODEL: y ~ x;\n"));
        // The same text could also come from an edit that was taken back; an empty undo history
        // shows that no edit was made.
        QVERIFY(!doc->ui->te_SyntaxEditor->document()->isUndoAvailable());
        QCOMPARE(StudioTest::documents(*_window).size(), 1);
    }
};

// Supplies main(); the moc output below is needed because the class is declared in this source
// file.
ZARVO_TEST_MAIN(TestImportStudio)
#include "tst_importstudio.moc"
