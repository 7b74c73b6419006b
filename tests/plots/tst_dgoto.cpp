#include "dgoto.h"
#include "testsupport.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

// Go to by name: the list entries read from the label file, and the search field that
// narrows them by words of the title or picks a parameter by its number.
class TestDGoTo : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static QStringList shown(const DGoTo& d)
    {
        QStringList out;
        for (int i = 0; i < d._list->count(); ++i)
            if (!d._list->item(i)->isHidden())
                out << d._list->item(i)->text();
        return out;
    }

    static QStringList twelve()
    {
        QStringList entries;
        for (int k = 1; k <= 12; ++k)
            entries << QStringLiteral("%1  Y regressed on X%1").arg(k);
        entries[11] = QStringLiteral("12  Y residual variance");
        return entries;
    }

private slots:
    void entriesFromTheLabelFile()
    {
        TestSupport::writeFile(_dir.path(), QStringLiteral("labels.dat"),
                               "\"outcome\" \"kind\" \"detail\" parameter\n"
                               "\"y\" \"Beta\" \"Intercept\" 1\n"
                               "\"y\" \"Standardized Beta\" \"x\" 2\n"
                               "\"y\" \"Variance\" \"Residual Var.\" 3\n");
        // In display order, which need not be the numbers' order; a file the label file
        // does not name keeps its number; a file of another name stays as it is.
        QCOMPARE(DGoTo::entries(_dir.path(), {QStringLiteral("plot3.svg"), QStringLiteral("plot1.svg"),
                                              QStringLiteral("plot2.svg"), QStringLiteral("plot9.svg"),
                                              QStringLiteral("other.svg")}),
                 (QStringList{QStringLiteral("3  Y residual variance"), QStringLiteral("1  Y intercept"),
                              QStringLiteral("2  Y regressed on (standardized) X"), QStringLiteral("9  Parameter 9"),
                              QStringLiteral("other.svg")}));
        // Without a label file every plot is named by its number.
        QCOMPARE(DGoTo::entries(_dir.filePath(QStringLiteral("none")), {QStringLiteral("plot2.svg")}),
                 QStringList{QStringLiteral("2  Parameter 2")});
    }

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("chosen");
        QTest::newRow("nothing: all, at the current plot") << "" << 12 << 4;
        QTest::newRow("words of the title, any case") << "RESIDUAL var" << 1 << 11;
        QTest::newRow("a word in several titles keeps the current one") << "regressed" << 11 << 4;
        QTest::newRow("a number picks its parameter, not every title with the digit") << "1" << 4 << 0;
        QTest::newRow("the current one hidden: the first shown") << "X1" << 3 << 0;
        QTest::newRow("no match: nothing to choose") << "covariance" << 0 << -1;
    }

    void search()
    {
        QFETCH(QString, typed);
        QFETCH(int, visible);
        QFETCH(int, chosen);
        DGoTo d(nullptr, QStringLiteral("Viewing Parameter 5 of 12"), twelve(), 4);
        QCOMPARE(d.chosen(), 4);
        d._search->setText(typed);
        QCOMPARE(shown(d).size(), visible);
        QCOMPARE(d.chosen(), chosen);
        auto* box = d.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Ok)->isEnabled(), chosen >= 0);
    }

    // The arrows in the search field move through the entries still shown; Enter takes
    // the chosen one, and nothing when no entry is left.
    void keys()
    {
        DGoTo d(nullptr, QStringLiteral("Viewing Parameter 1 of 12"), twelve(), 0);
        d.show();
        QTest::keyClicks(d._search, QStringLiteral("regressed on X1"));
        QCOMPARE(shown(d).size(), 3); // X1, X10, X11
        QCOMPARE(d.chosen(), 0);
        QTest::keyClick(d._search, Qt::Key_Down);
        QCOMPARE(d.chosen(), 9);
        QTest::keyClick(d._search, Qt::Key_Return);
        QCOMPARE(d.result(), int(QDialog::Accepted));

        DGoTo none(nullptr, QString(), twelve(), 0);
        none.show();
        QTest::keyClicks(none._search, QStringLiteral("zzz"));
        QTest::keyClick(none._search, Qt::Key_Return);
        QVERIFY(none.isVisible());
        QCOMPARE(none.chosen(), -1);
    }
};

ZARVO_TEST_MAIN(TestDGoTo)
#include "tst_dgoto.moc"
