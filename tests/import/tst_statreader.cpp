/*
 * Reads fixture files with StatFile::read() and compares the resulting ImportTable with values
 * written out here. The helpers turn a column into one line of text, with "-" for a missing cell,
 * so a failure shows the whole column at once. The damaged files are made from the good ones by
 * cutting them or giving them another suffix. For those the table must stay empty and the message
 * must name the file.
 */
#include "statreader.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// SPSS, Stata and SAS files written by R's haven (fixtures/make-fixtures.R) read back to
// the numbers, codes and labels that script wrote; damaged and mislabelled files refused.
class TestStatReader : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static QString fixture(const char* name) { return QStringLiteral(ZARVO_FIXTURES "/") + QLatin1String(name); }
    // Returns a reference into the table, so the table must outlive it. An unknown name gives an
    // empty column, and the comparison then fails in the test instead of crashing.
    static const ImportColumn& column(const ImportTable& t, const QString& name)
    {
        for (const ImportColumn& c : t.columns)
            if (c.name == name)
                return c;
        // Static, so that the reference is still valid after the return.
        static const ImportColumn none;
        return none;
    }
    // Missing cells are NaN, which is not equal even to itself, so the column is compared as text
    // with "-" in those places.
    static QString numbers(const ImportColumn& c)
    {
        QStringList out;
        for (double v : c.numbers)
            out << (std::isnan(v) ? QStringLiteral("-") : QString::number(v));
        return out.join(QLatin1Char(' '));
    }
    // A row's code is an index into the column's texts, and a negative code means no text.
    // hasText() is asked first, so the codes of a column without text are not touched.
    static QString texts(const ImportColumn& c)
    {
        QStringList out;
        for (std::size_t r = 0; r < c.numbers.size(); ++r)
            out << (c.hasText() && c.textCodes[r] >= 0 ? c.texts[c.textCodes[r]] : QStringLiteral("-"));
        return out.join(QLatin1Char(' '));
    }

private slots:
    void readsLabelledFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::newRow("SPSS") << "survey.sav" << "SPSS";
        // The compressed file must give the same table and the same format name as the plain one.
        QTest::newRow("SPSS compressed") << "survey.zsav" << "SPSS";
        QTest::newRow("Stata") << "survey.dta" << "Stata";
    }
    void readsLabelledFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        ImportTable t;
        QString error;
        QVERIFY2(StatFile::read(fixture(file.toLatin1().constData()), t, error), qPrintable(error));
        QCOMPARE(t.format, format);
        QCOMPARE(t.rows, 12);
        QStringList names;
        for (const ImportColumn& c : t.columns)
            names << c.name;
        QCOMPARE(names, (QStringList{"id", "school", "item1", "item2", "gender", "score", "group"}));
        QCOMPARE(numbers(column(t, "school")), QStringLiteral("10 10 10 10 20 20 20 20 30 30 30 30"));
        QCOMPARE(numbers(column(t, "score")), QStringLiteral("10.5 11.25 - 9.75 12 13.5 8.25 10 11 12.5 9 14"));
        QCOMPARE(numbers(column(t, "gender")), QStringLiteral("1 2 1 2 1 2 1 2 1 2 1 -"));
        QCOMPARE(column(t, "item1").label, QStringLiteral("I like school"));
        // value() gives an empty text for a code without a label, so a lost label shows as a
        // failed comparison.
        QCOMPARE(column(t, "item1").valueLabels.value(1), QStringLiteral("strongly disagree"));
        QCOMPARE(column(t, "item1").valueLabels.value(5), QStringLiteral("strongly agree"));
        QCOMPARE(column(t, "gender").valueLabels.value(2), QStringLiteral("boy"));
        // The fifth row has an empty text, which must be read as missing and not as a category.
        QCOMPARE(texts(column(t, "group")),
                 QStringLiteral("control treated control treated - control treated control treated control treated control"));
        if (format == QLatin1String("SPSS")) {
            // User-missing codes keep their values; the file declares them missing.
            QCOMPARE(numbers(column(t, "item1")), QStringLiteral("1 2 3 4 5 -9 2 3 4 - 5 1"));
            // The sixth cell stays -9 because the reader only reports the declared code; the tenth
            // is empty in the file itself. Turning declared codes into missing cells is left to
            // the import controller.
            QCOMPARE(column(t, "item1").declaredMissing, QStringList{"-9"});
            // A declared range is given as one entry with both ends.
            QCOMPARE(column(t, "item2").declaredMissing, QStringList{"-8 to -7"});
            QCOMPARE(column(t, "item1").valueLabels.value(-9), QStringLiteral("refused"));
        } else {
            // Extended missing values are missing cells, and named as the column's codes.
            QCOMPARE(numbers(column(t, "item1")), QStringLiteral("1 2 3 4 5 - 2 3 4 - 5 1"));
            QCOMPARE(column(t, "item1").declaredMissing, QStringList{".a"});
            // The column has two missing cells, in rows 6 and 10, but only the one marked .a is
            // counted here.
            QCOMPARE(column(t, "item1").extendedMissing, 1);
            // The fourth cell holds .b in this format, where the SPSS file has a number inside its
            // declared range.
            QCOMPARE(numbers(column(t, "item2")), QStringLiteral("5 4 3 - 1 2 3 4 5 1 2 3"));
            QCOMPARE(column(t, "item2").declaredMissing, QStringList{".b"});
        }
    }

    void readsSasTransportFiles()
    {
        ImportTable t;
        QString error;
        QVERIFY2(StatFile::read(fixture("survey.xpt"), t, error), qPrintable(error));
        QCOMPARE(t.format, QStringLiteral("SAS"));
        QCOMPARE(t.columns.size(), std::size_t(4));
        QCOMPARE(numbers(column(t, "score")), QStringLiteral("10.5 11.25 - 9.75 12 13.5 8.25 10 11 12.5 9 14"));
        // The first five rows are enough to reach the empty text in the fifth.
        QCOMPARE(texts(column(t, "group")).section(QLatin1Char(' '), 0, 4),
                 QStringLiteral("control treated control treated -"));
    }

    void refusesDamagedAndMislabelledFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QFile sav(fixture("survey.sav"));
        QVERIFY(sav.open(QIODevice::ReadOnly));
        const QByteArray spss = sav.readAll();
        QFile dta(fixture("survey.dta"));
        QVERIFY(dta.open(QIODevice::ReadOnly));
        const QByteArray stata = dta.readAll();
        // Half of the file still starts as SPSS data, so the error has to come from reading on to
        // the break.
        QTest::newRow("cut short") << "cut.sav" << spss.left(spss.size() / 2) << "cut.sav cannot be read as a SPSS file";
        QTest::newRow("Stata cut short") << "cut.dta" << stata.left(stata.size() / 3) << "cut.dta cannot be read as a Stata file";
        QTest::newRow("text with an SPSS suffix") << "text.sav" << QByteArray("a,b\n1,2\n")
                                                  << "text.sav cannot be read as a SPSS file";
        // Here the content is sound but belongs to another format. The message says what the file
        // looks like, which helps more than a plain failure to read.
        QTest::newRow("a Stata file called SPSS")
            << "stata.sav" << stata << "stata.sav is not a SPSS file: it looks like a Stata data file.";
        QTest::newRow("empty") << "empty.dta" << QByteArray() << "empty.dta is empty.";
    }
    void refusesDamagedAndMislabelledFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = TestSupport::writeFile(_dir.path(), name, content);
        ImportTable t;
        QString error;
        QVERIFY(!StatFile::read(path, t, error));
        // Only the beginning is compared, so further detail from the reader may follow it.
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // A failed read must not leave the columns it had got so far, or a caller could take half
        // a file for a whole one.
        QVERIFY(t.columns.empty());
    }
};

// The reader needs no window, so this main() makes a QCoreApplication and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestStatReader)
#include "tst_statreader.moc"
