#include "application.h"
#include "csettings.h"
#include "dialogscript.h"
#include "mainwindow.h"
#include "msettings.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_vabout.h"
#include "updater.h"
#include "vabout.h"
#include "webaddresses.h"
#include "workspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QUrl>

// The Examples menu built from the folders beside the application tree, Help and About.
class TestExamples : public QObject
{
    Q_OBJECT

public slots:
    void openUrl(const QUrl& url) { _opened << url; }

private:
    QList<QUrl> _opened;

    static QString examples() { return TestSupport::treeRoot() + QStringLiteral("/User Guide Examples"); }

    static void makeExample(const QString& name, const QStringList& files)
    {
        QDir().mkpath(examples() + QLatin1Char('/') + name);
        for (const QString& f : files) {
            QFile file(examples() + QLatin1Char('/') + name + QLatin1Char('/') + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("MODEL: y ~ x;\n");
        }
    }

    static QStringList texts(const QMenu* menu)
    {
        QStringList list;
        for (QAction* a : menu->actions())
            list << a->text();
        return list;
    }

    static QMenu* submenu(MainWindow& w, const QString& title)
    {
        for (QAction* a : w.ui->menuExamples->actions())
            if (a->menu() && a->text() == title)
                return a->menu();
        return nullptr;
    }

    static int documentCount(MainWindow& w)
    {
        return int(w.ui->centralWidget->subWindowList().size());
    }

private slots:
    void init()
    {
        QDir(examples()).removeRecursively();
        TestSupport::resetSettings();
        Controllers::SettingsController.version(QStringLiteral(" 4.0.0"));
    }

    void missingFolder()
    {
        MainWindow w;
        QCOMPARE(texts(w.ui->menuExamples), (QStringList{"No Examples", "Install Examples"}));
        QVERIFY(!w.ui->menuExamples->actions().at(0)->isEnabled());
        // "Install Examples" registers the package manager run and ends the event loop.
        QAction* install = w.ui->menuExamples->actions().at(1);
        install->trigger(); // no event loop runs here, so only the registration is seen
        QVERIFY(w._updater->willRunOnExit());
        w._updater->cancelExitRun();
        // Chosen while the loop runs, it ends the loop with exit code 0.
        QTimer::singleShot(0, install, &QAction::trigger);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void menuLayoutAndOrder()
    {
        makeExample(QStringLiteral("Ex4.10 - Ten"), {"a.imp"});
        makeExample(QStringLiteral("Ex4.2 - Two"), {"a.imp"});
        makeExample(QStringLiteral("Ex4.1 - One"), {"a.imp"});
        makeExample(QStringLiteral("Ex6.1 Nohyphen"), {"a.imp"});
        makeExample(QStringLiteral("Ex9.1 - Unknown prefix"), {"a.imp"});
        makeExample(QStringLiteral("Convergence"), {"c.imp"});
        MainWindow w;
        QCOMPARE(texts(w.ui->menuExamples),
                 (QStringList{"Convergence Diagnostics", "Regression Models", "Path Analysis and Latent Variable Models",
                              "Multilevel Models", "Missing Not at Random Processes", "Simulating Data"}));
        QMenu* regression = submenu(w, QStringLiteral("Regression Models"));
        QVERIFY(regression);
        QCOMPARE(texts(regression), (QStringList{"One", "Two", "Ten"}));
        QCOMPARE(regression->actions().at(2)->data().toString(), QStringLiteral("Ex4.10 - Ten"));
        QCOMPARE(texts(submenu(w, QStringLiteral("Multilevel Models"))), QStringList{"x6.1 Nohyphen"});
        for (const QString& title : {QStringLiteral("Path Analysis and Latent Variable Models"),
                                     QStringLiteral("Missing Not at Random Processes"), QStringLiteral("Simulating Data")})
            QVERIFY(texts(submenu(w, title)).isEmpty());
        QCOMPARE(w.ui->menuExamples->actions().at(0)->data().toString(), QStringLiteral("Convergence"));
    }

    void openingAnExample()
    {
        makeExample(QStringLiteral("Ex4.1 - One"), {"b.imp", "A.imp", "data.dat"});
        MainWindow w;
        QAction* one = submenu(w, QStringLiteral("Regression Models"))->actions().at(0);
        one->trigger();
        QCOMPARE(documentCount(w), 2);
        const auto subs = w.ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(QFileInfo(qobject_cast<Workspace*>(subs.at(0)->widget())->_fileHandler.getFileName()).fileName(),
                 QStringLiteral("A.imp"));
        // Choosing it again activates the open documents instead of opening them again.
        one->trigger();
        QCOMPARE(documentCount(w), 2);

        // A folder that went away since the menu was built.
        QDir(examples() + QStringLiteral("/Ex4.1 - One")).removeRecursively();
        DialogScript script;
        script.press(QMessageBox::Ok);
        one->trigger();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).text,
                 QStringLiteral("Cannot find selected example.\n\n Check that they have been downloaded in the updater."));
        QCOMPARE(documentCount(w), 2);
    }

    void helpOpensTheDocumentOrExplains()
    {
        MainWindow w;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        _opened.clear();
        w.on_help();
        QCOMPARE(_opened, QList<QUrl>{QUrl(WebAddresses::helpDocument())});
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // An address nothing can open gives the explanation with the product site.
        Models::SettingsModel.setValue(QStringLiteral("Web/HelpDocument"), QStringLiteral("zarvo-nothing:help"));
        DialogScript script;
        script.press(QMessageBox::Ok);
        w.on_help();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).title, w.windowTitle());
        QCOMPARE(script.seen.at(0).text,
                 QStringLiteral("Unable to load help file.\nPlease manually check at ") + WebAddresses::productSite());
    }

    void aboutShowsVersionAndText()
    {
        MainWindow w;
        VAbout about(&w);
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QCOMPARE(about.ui->lbl_Version->text(), QCoreApplication::applicationVersion());
        QVERIFY(about.ui->lbl_About->text().contains(QStringLiteral("Zarvo Studio")));
        QCOMPARE(about.ui->lbl_About->font().pointSize(), 12);
        QCOMPARE(about.size(), QSize(600, 375));

        // Shown modally with the document area and toolbar disabled meanwhile.
        DialogScript script;
        bool areaEnabled = true;
        script.answerDialog([&](QDialog&) {
            areaEnabled = w.ui->centralWidget->isEnabled() || w.ui->mainToolBar->isEnabled();
            return int(QDialog::Accepted);
        });
        w.ui->actionAbout->trigger();
        QVERIFY(!areaEnabled);
        QVERIFY(w.ui->centralWidget->isEnabled());
        QVERIFY(w.ui->mainToolBar->isEnabled());
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestExamples)
#include "tst_examples.moc"
