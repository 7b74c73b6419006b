/*
 * Checks the CSV reader's three steps: loading a file's bytes, guessing the layout and parsing the
 * text into a table. Each slot whose name ends in _data supplies rows to the slot of the same
 * name, which Qt Test runs once per row. The table tests pass the guessed layout on to the parser,
 * while the error and large-text tests parse with default options to leave guessing out. Parsed
 * columns are compared as strings built by one helper, and only the load tests touch the disk,
 * through a temporary directory that the class owns.
 */
#include "csvreader.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Delimited text: the layout guessed from the file, the table read from it, and the
// messages for text that is no table.
class TestCsvReader : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // A column as text: numbers in shortest form, text cells quoted, missing as "-".
    static QString cells(const ImportColumn& c)
    {
        // A text code of 0 or more indexes the column's distinct texts; -1 marks a cell without
        // text, whose number is then shown, NaN meaning missing. QString::number keeps six
        // significant digits, so 49999.75 comes out as 49999.8.
        QStringList out;
        for (std::size_t r = 0; r < c.numbers.size(); ++r) {
            const int t = c.hasText() ? c.textCodes[r] : -1;
            if (t >= 0)
                out << QLatin1Char('"') + c.texts[t] + QLatin1Char('"');
            else if (std::isnan(c.numbers[r]))
                out << QStringLiteral("-");
            else
                out << QString::number(c.numbers[r]);
        }
        return c.name + QLatin1Char('=') + out.join(QLatin1Char(' '));
    }

private slots:
    void readsTables_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("layout"); // delimiter, decimal, header: e.g. ",.h"
        QTest::addColumn<QStringList>("columns");

        // The byte order mark must not become part of the first column's name. Doubled quotes in
        // the text become single ones, and cells() adds its own outer pair without escaping.
        QTest::newRow("quoted delimiters, BOM, CRLF")
            << QByteArray("\xEF\xBB\xBFname,score,town\r\n\"Smith, J\",1.5,\"New \"\"York\"\"\"\r\nLee,2,Boston\r\n")
            << ",.h"
            << QStringList{"name=\"Smith, J\" \"Lee\"", "score=1.5 2", "town=\"New \"York\"\" \"Boston\""};
        // With the comma as decimal sign, 1,5 is one number; a leading plus is accepted and a lone
        // point is a missing cell.
        QTest::newRow("decimal commas")
            << QByteArray("x;y\n1,5;2\n-0,25;NA\n+3;.\n") << ";,h" << QStringList{"x=1.5 -0.25 3", "y=2 - -"};
        QTest::newRow("tabs, no header") << QByteArray("1\t2\n3\t4\n") << "\t.-" << QStringList{"V1=1 3", "V2=2 4"};
        QTest::newRow("blanks between fields, blank lines")
            << QByteArray("a  b\n  1  2 \n\n 3 4\n") << " .h" << QStringList{"a=1 3", "b=2 4"};
        // The first data row ends in a delimiter, which still makes a third, empty field.
        QTest::newRow("missing words and empty cells")
            << QByteArray("a,b,c\n.,NA,\n1,,2\n") << ",.h" << QStringList{"a=- 1", "b=- -", "c=- 2"};
        QTest::newRow("a newline inside quotes")
            << QByteArray("a,b\n\"line1\nline2\",2\n") << ",.h" << QStringList{"a=\"line1\nline2\"", "b=2"};
        // Here n/a is not a missing word: it stays text, and the numbers beside it stay numbers.
        QTest::newRow("mixed numbers and text stay apart")
            << QByteArray("q\n1\nn/a\n3\nn/a\n") << ",.h" << QStringList{"q=1 \"n/a\" 3 \"n/a\""};
        // The byte F6 followed by l is not valid UTF-8, so the expected ö shows that the text was
        // decoded as Latin-1.
        QTest::newRow("a Latin-1 export")
            << QByteArray("town,n\nK\xF6ln,3\n") << ",.h" << QStringList{QString::fromUtf8("town=\"Köln\""), "n=3"};
    }
    void readsTables()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, layout);
        QFETCH(QStringList, columns);
        const CsvOptions o = Csv::detect(text.constData(), text.size());
        // The guess is checked before parsing, so a wrong delimiter fails here rather than as a
        // confusing column difference. In the third place of layout, anything but h means no
        // header.
        QCOMPARE(QString(QLatin1Char(o.delimiter)), layout.mid(0, 1));
        QCOMPARE(QString(QLatin1Char(o.decimal)), layout.mid(1, 1));
        QCOMPARE(o.header, layout.at(2) == QLatin1Char('h'));
        ImportTable table;
        QString error;
        QVERIFY2(Csv::parse(text.constData(), text.size(), o, table, error), qPrintable(error));
        QStringList got;
        for (const ImportColumn& c : table.columns)
            got << cells(c);
        QCOMPARE(got, columns);
    }

    void namesTheLineOfTextThatIsNoTable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("ragged row") << QByteArray("a,b,c\n1,2,3\n4,5\n6,7,8\n")
                                    << "Line 3 has 2 fields, expected 3 (one per column of the first row).";
        QTest::newRow("too many fields after a quoted line break")
            << QByteArray("a,b\n\"x\ny\",1\n1,2,3\n") << "Line 4 has 3 fields, expected 2 (one per column of the first row).";
        // The line named is the one where the quote opens, not the end of the text where the
        // search for its partner stops.
        QTest::newRow("unclosed quote") << QByteArray("a,b\n1,2\n\"abc,2\n") << "Line 3 a quoted field is not closed.";
        QTest::newRow("header only") << QByteArray("a,b\r\n") << "The file names its columns but holds no data rows.";
        QTest::newRow("blank") << QByteArray("\n  \n") << "The file holds no data.";
    }
    void namesTheLineOfTextThatIsNoTable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // The expected messages rely on the defaults being a comma delimiter and a header row.
        CsvOptions o;
        ImportTable table;
        QString error;
        QVERIFY(!Csv::parse(text.constData(), text.size(), o, table, error));
        QCOMPARE(error, message);
        // A failed parse must leave no half-filled columns for the caller.
        QVERIFY(table.columns.empty());
    }

    // Large texts are read in pieces side by side; the pieces must meet at record starts,
    // also when quoted fields hold line breaks and delimiters.
    void piecesGiveTheSameTableAsOneReading()
    {
        QByteArray text("id,note,x\n");
        for (int i = 0; i < 200000; ++i) {
            text += QByteArray::number(i) + ',';
            // Every seventh note holds a delimiter, doubled quotes and a line break, so a cut at a
            // plain newline could fall inside a record.
            if (i % 7 == 0)
                text += "\"a, \"\"b\"\"\nc" + QByteArray::number(i % 5) + "\"";
            else
                text += "plain" + QByteArray::number(i % 3);
            // Odd rows end in CRLF and even rows in LF, so both line ends occur throughout the
            // text.
            text += ',' + QByteArray::number(i * 0.25, 'f', 2) + (i % 2 ? "\r\n" : "\n");
        }
        QVERIFY(text.size() > 4 << 20); // four pieces
        ImportTable one, many;
        QString e1, e2;
        QVERIFY(Csv::parse(text.constData(), text.size(), CsvOptions(), one, e1, 1));
        QVERIFY(Csv::parse(text.constData(), text.size(), CsvOptions(), many, e2, 4));
        QCOMPARE(many.rows, 200000);
        QCOMPARE(one.rows, many.rows);
        for (std::size_t k = 0; k < 3; ++k) {
            QCOMPARE(cells(many.columns[k]), cells(one.columns[k]));
        }
        // Five quoted notes (c0 to c4) and three plain ones make 8 distinct texts. Pieces that
        // kept their own lists without merging equal texts would give more.
        QCOMPARE(many.columns[1].texts.size(), 8);
        // Multiples of 0.25 are exact in binary, so this compares the full value 49999.75, which
        // the six digits of cells() would round.
        QCOMPARE(many.columns[2].numbers[199999], 199999 * 0.25);
        // A ragged row deep in a later piece is found and named by its line.
        text.insert(text.lastIndexOf("\n190000,"), QByteArray("\n1,2"));
        const qint64 line = text.left(text.lastIndexOf("\n1,2") + 1).count('\n') + 1;
        QVERIFY(!Csv::parse(text.constData(), text.size(), CsvOptions(), many, e2, 4));
        QCOMPARE(e2, QStringLiteral("Line %1 has 2 fields, expected 3 (one per column of the first row).").arg(line));
    }

    void refusesFilesThatAreNoText_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << "data.csv is empty.";
        QTest::newRow("blanks only") << QByteArray(" \r\n\n") << "data.csv is empty.";
        QTest::newRow("an SPSS file") << QByteArray("$FL2@(#) SPSS DATA FILE") << "data.csv is not a text file: it "
                                         "looks like a SPSS data file. Give it the suffix of that format and import it again.";
        // The explicit length 8 keeps the NUL and the byte after it; without it the array would
        // end at the NUL.
        QTest::newRow("binary") << QByteArray("a,b\n1,\0\x01", 8) << "data.csv is not a text file.";
    }
    void refusesFilesThatAreNoText()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // Each row overwrites the same data.csv, and the messages name the file without its
        // directory.
        const QString path = TestSupport::writeFile(_dir.path(), QStringLiteral("data.csv"), content);
        QByteArray bytes;
        QString error;
        QVERIFY(!Csv::load(path, bytes, error));
        QCOMPARE(error, message);
        // No test here creates none.csv. Only the start of the message is compared, which leaves
        // the reason after the colon free to differ between systems.
        QVERIFY(!Csv::load(_dir.filePath(QStringLiteral("none.csv")), bytes, error));
        QVERIFY(error.startsWith(QStringLiteral("none.csv cannot be read: ")));
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestCsvReader)
#include "tst_csvreader.moc"
