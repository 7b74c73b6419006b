/*
 * Drives real Workspace windows through their slots and widgets and checks what reaches the
 * editor, the title, the file on disk and the splitters. Settings live in the global
 * Models::SettingsModel and Controllers::SettingsController, so a test changes them there and,
 * where open windows must follow, emits do_apply. Modal questions and file choosers are answered
 * by a DialogScript, which has to be given its answer before the call that opens the dialog. A
 * message handler collects debug output, from which the layout test counts how often a layout was
 * applied.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "mconfiguration.h"
#include "msettings.h"
#include "testsupport.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QDir>
#include <QFile>
#include <QSplitter>
#include <QTemporaryDir>

namespace {
// Grows for the whole run, so a test that counts lines clears it first.
QStringList g_debugLines;
QtMessageHandler g_previous = nullptr;
// Keeps a copy of debug messages and passes messages of every type on, so the test log still shows
// them.
void recordDebug(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        g_debugLines << message;
    // The handler is active before qInstallMessageHandler has returned the old one, so a message
    // arriving in between finds this null.
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

// A document window on its own: new documents, titles, saving, closing and layout.
class TestWorkspace : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString write(const QString& name, const QByteArray& content)
    {
        return TestSupport::writeFile(_dir.path(), name, content);
    }

private slots:
    // Runs once, before the first test; init() below runs before each test and each data row.
    void initTestCase() { g_previous = qInstallMessageHandler(recordDebug); }
    // Settings outlive a test. For example, layoutFollowsTheSettingOnce leaves the vertical layout
    // on, while the test after it expects to start with the horizontal one.
    void init()
    {
        TestSupport::resetSettings();
        Models::SettingsModel._importDataVisible = false;
    }

    void newDocumentsAreNumbered()
    {
        Workspace first;
        first.on_new();
        Workspace second;
        second.on_new();
        // Only the difference is checked, because the number itself depends on the windows opened
        // earlier in the process.
        QCOMPARE(second._untitledNumber, first._untitledNumber + 1);
        QCOMPARE(first.windowTitle(), QStringLiteral("Untitled%1").arg(first._untitledNumber));
        QVERIFY(!first.ui->actionSave->isEnabled());
        QVERIFY(!first.ui->actionSaveAs->isEnabled());
        // The editor's text has plain newlines, so carriage returns are taken out of the default
        // before comparing.
        QCOMPARE(first.ui->te_SyntaxEditor->toPlainText(),
                 Models::SettingsModel.defaultCommandSetDefault().remove(QLatin1Char('\r')));
        first.ui->te_SyntaxEditor->insertPlainText(QStringLiteral("x"));
        QCOMPARE(first.windowTitle(), QStringLiteral("Untitled%1*").arg(first._untitledNumber));
        QVERIFY(first.ui->actionSave->isEnabled());
    }

    // The value is filled in only with the flag on and a matching command name. A match rewrites
    // the whole command: "missing : ;" becomes "MISSING: -99;", losing its lower case and the
    // space before the colon. With case sensitivity on, the same text doesn't match and stays as
    // it was.
    void missingValueFilling_data()
    {
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QString>("commandSet");
        QTest::addColumn<QString>("expected");
        QTest::newRow("flag on") << true << false << "MISSING: ;\nDATA: ;" << "MISSING: -99;\nDATA: ;";
        QTest::newRow("flag off") << false << false << "MISSING: ;" << "MISSING: ;";
        QTest::newRow("other case, insensitive") << true << false << "missing : ;" << "MISSING: -99;";
        QTest::newRow("other case, sensitive") << true << true << "missing : ;" << "missing : ;";
    }
    void missingValueFilling()
    {
        QFETCH(bool, flag);
        QFETCH(bool, caseSensitive);
        QFETCH(QString, commandSet);
        QFETCH(QString, expected);
        Models::SettingsModel._importDataVisible = flag;
        Models::SettingsModel.importMissingAsDefault(true);
        Models::SettingsModel.importMissingValue(-99);
        Models::SettingsModel.syntaxCasesensitive(caseSensitive);
        Models::SettingsModel.defaultCommandSet(commandSet);
        // Applied before the window exists, because on_new() is what puts the command set into the
        // editor.
        emit Controllers::SettingsController.do_apply();
        Workspace doc;
        doc.on_new();
        QCOMPARE(doc.ui->te_SyntaxEditor->toPlainText(), expected);
    }

    void commandValueIsLiteral()
    {
        Workspace doc;
        QString text = QStringLiteral("DATA: ;\nVARIABLES: ;");
        // In a regular expression replacement "\1" would be read as a back reference, so this path
        // shows that the value is inserted character for character.
        doc.setSyntaxCommandValue(text, QStringLiteral("DATA"), QStringLiteral("C:\\1 $x.dat"));
        QCOMPARE(text, QStringLiteral("DATA: C:\\1 $x.dat;\nVARIABLES: ;"));
        // A value of blanks only leaves the command and the rest of the text alone.
        doc.setSyntaxCommandValue(text, QStringLiteral("VARIABLES"), QStringLiteral("  "));
        QCOMPARE(text, QStringLiteral("DATA: C:\\1 $x.dat;\nVARIABLES: ;"));
    }

    void exampleQuestionIsAskedOnce()
    {
        const QString path = TestSupport::treeRoot() + QStringLiteral("/User Guide Examples/Chapter 3/ex1.imp");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MODEL: ;");
        f.close();
        Workspace doc;
        QVERIFY(doc.on_open(path));
        doc.ui->te_SyntaxEditor->insertPlainText(QStringLiteral("A"));
        DialogScript script;
        // Answering No keeps the original folder: the edits end up in ex1.imp itself, as the read
        // at the end shows.
        script.press(QMessageBox::No);
        QVERIFY(doc.on_save(false));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).text,
                 QStringLiteral("The script appears to be a User Guide Example.\n\n"
                                "Copy the example's folder, its data included, and save your changes in the copy?"));
        QVERIFY(script.seen.at(0).buttons.contains(QStringLiteral("Copy Folder")));
        QVERIFY(script.seen.at(0).buttons.contains(QStringLiteral("Save Here")));
        doc.ui->te_SyntaxEditor->insertPlainText(QStringLiteral("B"));
        // A second save of the same document must not ask again, so the count of dialogs seen
        // stays at 1.
        QVERIFY(doc.on_save(false));
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("ABMODEL: ;"));
        // The example was made under treeRoot() and not in _dir, so the test removes it itself.
        QDir(TestSupport::treeRoot() + QStringLiteral("/User Guide Examples")).removeRecursively();
    }

    void closeAsksAboutChanges()
    {
        const QString path = write("close/model.imp", "old");
        DialogScript script;
        {
            auto* doc = new Workspace;
            QVERIFY(doc->on_open(path));
            doc->ui->te_SyntaxEditor->insertPlainText(QStringLiteral("new "));
            script.press(QMessageBox::Cancel);
            // Cancel makes close() return false and leaves the document modified, so the same
            // window can be closed again with Discard.
            QVERIFY(!doc->close());
            QVERIFY(doc->_modified);
            script.press(QMessageBox::Discard);
            QVERIFY(doc->close());
            // Sorted so that the comparison doesn't depend on the order of the buttons in the
            // dialog.
            QStringList buttons = script.seen.last().buttons;
            buttons.sort();
            QCOMPARE(buttons, (QStringList{"Cancel", "Discard", "Save"}));
        }
        // Carries out any deferred deletion of the closed window now, as no event loop runs here
        // to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    void outputPaneSaveAs()
    {
        const QString path = write("pane/model.imp", "MODEL: ;");
        Workspace doc;
        QVERIFY(doc.on_open(path));
        doc.show();
        doc.ui->te_SyntaxEditor->insertPlainText(QStringLiteral("x"));
        doc.ui->te_Out->setPlainText(QStringLiteral("results"));
        // The focused pane decides what on_save(true) writes, so the window is activated and the
        // output pane must really have the focus first. Focus can arrive late, hence the retrying
        // check.
        QApplication::setActiveWindow(&doc);
        doc.ui->te_Out->setFocus();
        QTRY_VERIFY(doc.ui->te_Out->hasFocus());
        DialogScript script;
        const QString target = _dir.filePath("pane/saved.txt");
        script.chooseFile(target);
        QVERIFY(doc.on_save(true));
        QCOMPARE(script.seen.at(0).dir, QStringLiteral("/output%1.txt").arg(Workspace::_InstanceCount));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("results"));
        QVERIFY(doc._modified); // the document itself is untouched
        QCOMPARE(doc.windowTitle(), QStringLiteral("model.imp*"));
    }

    void layoutFollowsTheSettingOnce()
    {
        Workspace a;
        Workspace b;
        QCOMPARE(a.ui->splitter->orientation(), Qt::Vertical); // horizontal layout: output above plots
        QCOMPARE(a.ui->splitter_2->orientation(), Qt::Horizontal);
        QVERIFY(a.ui->lblOutTitle->isHidden());
        g_debugLines.clear();
        Controllers::SettingsController.verticalLayout(true);
        emit Controllers::SettingsController.do_apply();
        // One line per open window, a and b. The second do_apply, with the setting unchanged, must
        // log nothing, which shows that the windows skip a layout they already have.
        QCOMPARE(g_debugLines.count(QStringLiteral("Vertical")), 2);
        QCOMPARE(a.ui->splitter->orientation(), Qt::Horizontal);
        QCOMPARE(b.ui->splitter_2->orientation(), Qt::Vertical);
        QVERIFY(!a.ui->lblOutTitle->isHidden());
        g_debugLines.clear();
        emit Controllers::SettingsController.do_apply();
        QCOMPARE(g_debugLines.count(QStringLiteral("Vertical")), 0);
        QCOMPARE(g_debugLines.count(QStringLiteral("Horizontal")), 0);
    }

    // The plots get the larger share of a new document window; where the user moves the
    // splitters, the next window puts them, in that arrangement only.
    void plotsTakeTheLargerShareAndTheSplittersStay()
    {
        // Brings a window to the state in which sizes can be compared: fixed size, both panes
        // switched on, exposed and visible. The retrying checks after it wait until the layout has
        // given the panes a size.
        const auto shown = [](Workspace& doc) {
            doc.resize(1000, 800);
            doc.show();
            // Both panes on, as after a run with plots.
            doc.ui->actionOutput->setChecked(true);
            doc.ui->actionPlot->setChecked(true);
            return QTest::qWaitForWindowExposed(&doc) && doc.ui->dockOut->isVisible() && doc.ui->dockGraph->isVisible();
        };
        {
            Workspace a;
            QVERIFY(shown(a));
            QTRY_VERIFY(a.ui->dockOut->height() > 0 && a.ui->dockGraph->height() > 0);
            QVERIFY2(a.ui->dockGraph->height() > 1.5 * a.ui->dockOut->height(),
                     qPrintable(QStringLiteral("%1 %2").arg(a.ui->dockGraph->height()).arg(a.ui->dockOut->height())));
            QVERIFY(a.ui->splitter_2->widget(1)->width() > a.ui->splitter_2->widget(0)->width());
            a.ui->splitter->setSizes({600, 150, 0});
            // setSizes() doesn't emit splitterMoved, which Qt sends when the user drags a handle,
            // so the signal is emitted by hand to stand for the drag.
            emit a.ui->splitter->splitterMoved(600, 1);
        }
        Workspace b;
        QVERIFY(shown(b));
        QTRY_VERIFY(b.ui->dockOut->height() > 0 && b.ui->dockGraph->height() > 0);
        // The sizes set in the first window were 600 to 150, a ratio of 4; asking for more than 3
        // leaves room for handles and rounding.
        QVERIFY2(b.ui->dockOut->height() > 3 * b.ui->dockGraph->height(),
                 qPrintable(QStringLiteral("%1 %2").arg(b.ui->dockGraph->height()).arg(b.ui->dockOut->height())));
        QCOMPARE(b.ui->splitter->orientation(), Qt::Vertical);

        // No do_apply is needed, since the next window is created after the change. Its plots are
        // again the larger pane, so the sizes dragged in the other arrangement were not carried
        // over.
        Controllers::SettingsController.verticalLayout(true);
        Workspace c;
        QVERIFY(shown(c));
        QTRY_VERIFY(c.ui->dockOut->width() > 0 && c.ui->dockGraph->width() > 0);
        QCOMPARE(c.ui->splitter->orientation(), Qt::Horizontal);
        QVERIFY(c.ui->dockGraph->width() > 1.5 * c.ui->dockOut->width());
    }

    void applyReachesFontAndAutoPlot()
    {
        Workspace doc;
        Controllers::SettingsController.syntaxEditorOutLogFont(QStringLiteral("DejaVu Sans Mono"), 17);
        // The whole map is read, one key changed and the map written back, so the other plot
        // settings keep their values.
        QVariantMap plot = Controllers::SettingsController.plotSettings();
        plot.insert(QStringLiteral("autoPlot"), false);
        Controllers::SettingsController.plotSettings(plot);
        // The window was opened before the changes, so this signal is what has to bring them to
        // it.
        emit Controllers::SettingsController.do_apply();
        QCOMPARE(doc.ui->te_Out->font().pointSize(), 17);
        QVERIFY(!doc.ui->actionAuto_plot->isChecked());
    }
};

// The class has Q_OBJECT but is declared in a source file, so moc's output must be included after
// it.
ZARVO_TEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
