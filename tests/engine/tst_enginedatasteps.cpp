// COMPUTE, TRANSFORM and FILTER: the expression reader's values and errors, the data
// steps on a data set, and whole runs whose saved imputations keep the data's rows;
// BYGROUP: each group as a run of its own, merged back.

#include "engine_runner.h"

#include "reading/data.h"
#include "reading/datasteps.h"
#include "reading/expressions.h"
#include "reading/syntax.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace zarvo;
using namespace fixtures;

namespace {

// A NaN compares unequal even to itself, so the tests look for this value with std::isnan rather
// than by comparing with it.
const double NA = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Qt Test runs the private slots in the order declared, and a slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending. The tests work at three
// depths: Expression alone, applyDataSteps on text held in memory, and whole runs through runZarvo
// on files in a temporary directory.
class TestEngineDataSteps : public QObject
{
    Q_OBJECT

private slots:
    void evaluatesExpressions_data();
    void evaluatesExpressions();
    void reportsErrorsWithFileLineAndPosition_data();
    void reportsErrorsWithFileLineAndPosition();
    void filtersRowsAndKeepsCaseNumbers();
    void savedImputationsKeepTheFileRowsAndRepeat();
    void groupsAreRunsOfTheirOwnMerged();
    void passiveVariablesFollowTheImputations();
    void refusesGroupsItCannotFit_data();
    void refusesGroupsItCannotFit();
};

// Each row pins both the value and the status, because the status is what tells apart the
// different reasons for the same NaN result. A row that leaves some of a, b and c out of its
// expression still fills their columns.
void TestEngineDataSteps::evaluatesExpressions_data()
{
    // Each expression on one row of a, b and c; NaN means missing.
    QTest::addColumn<QString>("expression");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("status");
    // The statuses travel as int, a type Qt's test tables already handle, so the enum needs no
    // registration with the meta-type system.
    const int value = int(Expression::Status::Value), missing = int(Expression::Status::MissingInput),
              byRule = int(Expression::Status::MissingByRule), undefined = int(Expression::Status::Undefined);
    QTest::newRow("precedence") << "a + b * c - 1" << 1.0 << 2.0 << 3.0 << 6.0 << value;
    // The power is taken first: -(3^2) = -9, where the other reading would give 9.
    QTest::newRow("power binds above unary minus") << "-a^2" << 3.0 << 0.0 << 0.0 << -9.0 << value;
    // The right pair is taken first: 2^(3^2) = 2^9 = 512, while grouping from the left would give
    // 8^2 = 64. The row also holds ** to mean the same as ^.
    QTest::newRow("power is right-associative") << "a ^ b ** c" << 2.0 << 3.0 << 2.0 << 512.0 << value;
    QTest::newRow("negative exponent") << "a^-1" << 4.0 << 0.0 << 0.0 << 0.25 << value;
    // 12 / 3 = 4, then 4 / 2 = 2; grouping from the right would give 12 / 1.5 = 8.
    QTest::newRow("division left to right") << "a / b / c" << 12.0 << 3.0 << 2.0 << 2.0 << value;
    QTest::newRow("functions") << "log(exp(a)) + sqrt(b) + abs(-c) + log10(100)" << 1.5 << 16.0 << 2.0 << 9.5 << value;
    // A comparison yields 1 or 0, and the weights 1, 10, 100 and 1000 show which term went wrong.
    // With a = 2, b = 1 and c = 3 the terms are 1, 10, 0 (c == 3 holds, so its negation is 0) and
    // 1000, which sum to 1011.
    QTest::newRow("comparisons and logic") << "(a > 1) + (b <= 2) * 10 + !(c == 3) * 100 + (a != b & c > 0 | 0) * 1000"
                                           << 2.0 << 1.0 << 3.0 << 1011.0 << value;
    // A missing operand does not spoil a logical result that the other side settles: true or
    // anything is 1, and in the next row false and anything is 0. Only when the observed side
    // leaves the answer open, as in the row after that, is the result missing.
    QTest::newRow("or decided by one side") << "a > 0 | b > 0" << 1.0 << NA << 0.0 << 1.0 << value;
    QTest::newRow("and decided by one side") << "a > 0 & b > 0" << -1.0 << NA << 0.0 << 0.0 << value;
    QTest::newRow("or not decided") << "a > 0 | b > 0" << -1.0 << NA << 0.0 << NA << missing;
    // c is missing here, but the condition picks b, so the branch not taken must not make the
    // result missing.
    QTest::newRow("ifelse takes one branch") << "ifelse(a > 0, b, c)" << 1.0 << 5.0 << NA << 5.0 << value;
    QTest::newRow("a missing variable") << "a + b" << 1.0 << NA << 1.0 << NA << missing;
    // log(0) alone is undefined, but b is missing as well, and missing input wins. Otherwise an
    // incomplete row would be reported as an error in the expression.
    QTest::newRow("missing before undefined") << "log(a) + b" << 0.0 << NA << 0.0 << NA << missing;
    // Two of three items are observed, so the mean is (1 + 4) / 2 = 2.5, divided by the observed
    // count and not by 3.
    QTest::newRow("mean of the observed items") << "mean(a b c)" << 1.0 << NA << 4.0 << 2.5 << value;
    QTest::newRow("mean with too few observed") << "mean(a b c, 2)" << 1.0 << NA << NA << NA << missing;
    // The defaults differ: the mean above accepts two of three items without a count, while sum is
    // missing unless a least count such as the 2 in the next row allows gaps.
    QTest::newRow("sum needs all items by default") << "sum(a b c)" << 1.0 << NA << 4.0 << NA << missing;
    QTest::newRow("sum of at least two") << "sum(a b c, 2)" << 1.0 << NA << 4.0 << 5.0 << value;
    QTest::newRow("recode a group") << "recode(a, 1 2 = 0, 3 = 1)" << 2.0 << 0.0 << 0.0 << 0.0 << value;
    QTest::newRow("recode keeps other values") << "recode(a, 1 2 = 0, 3 = 1)" << 7.0 << 0.0 << 0.0 << 7.0 << value;
    // The result is missing because the recoding says so, not because the input was missing, hence
    // the separate status. The same holds for the NA literal chosen by ifelse further down.
    QTest::newRow("recode negative and else") << "recode(a, -9 = NA, else = 1)" << -9.0 << 0.0 << 0.0 << NA << byRule;
    QTest::newRow("recode else") << "recode(a, -9 = NA, else = 1)" << 4.0 << 0.0 << 0.0 << 1.0 << value;
    QTest::newRow("NA literal") << "ifelse(a > 0, a, NA)" << -1.0 << 0.0 << 0.0 << NA << byRule;
    QTest::newRow("division by zero") << "a / (b - c)" << 1.0 << 2.0 << 2.0 << NA << undefined;
    QTest::newRow("log of zero") << "log(a)" << 0.0 << 0.0 << 0.0 << NA << undefined;
    QTest::newRow("sqrt of a negative") << "sqrt(a)" << -1.0 << 0.0 << 0.0 << NA << undefined;
    QTest::newRow("negative to a fraction") << "a^0.5" << -4.0 << 0.0 << 0.0 << NA << undefined;
    // exp(1000) exceeds the range of a double; the reader has to report this as undefined instead
    // of passing an infinity on to the data.
    QTest::newRow("overflow") << "exp(a)" << 1000.0 << 0.0 << 0.0 << NA << undefined;
    // observed() turns missingness into 0 or 1, so a missing a gives 0 * 10 and an observed b adds
    // 1, with a plain value as the result.
    QTest::newRow("observed is never missing") << "observed(a) * 10 + observed(b)" << NA << 2.0 << 0.0 << 1.0 << value;
    QTest::newRow("scientific numbers") << "a * 1.5e2 + .5" << 2.0 << 0.0 << 0.0 << 300.5 << value;
}

// Parses the row's expression, hands over the values in the order the expression asks for them,
// and checks the status before the value.
void TestEngineDataSteps::evaluatesExpressions()
{
    QFETCH(QString, expression);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(double, expected);
    QFETCH(int, status);
    Expression e;
    std::string message;
    std::size_t at = 0;
    QVERIFY2(e.parse(expression.toStdString(), message, at), message.c_str());
    std::vector<double> values;
    // evaluate takes its values by position, in the order of names(), so the list is built from
    // the names and not in a fixed a, b, c order. Names other than a and b get c, which is enough
    // because the table uses no fourth variable.
    for (const std::string& n : e.names())
        values.push_back(n == "a" ? a : n == "b" ? b : c);
    const Expression::Result r = e.evaluate(values);
    QCOMPARE(int(r.status), status);
    // An expected NaN needs its own check, since a missing and an undefined result both carry NaN
    // and only the status above separates them.
    if (std::isnan(expected))
        QVERIFY(std::isnan(r.value));
    else
        QCOMPARE(r.value, expected);
}

void TestEngineDataSteps::reportsErrorsWithFileLineAndPosition_data()
{
    // Syntax around one statement on line 3; the data (line 1 the header) where it is read against them.
    QTest::addColumn<QString>("statements");
    QTest::addColumn<QString>("message");
    // The statement "z = (x + 1" has 10 characters, so position 11 is just past its end, where the
    // closing parenthesis was due.
    QTest::newRow("missing closing parenthesis")
        << "COMPUTE: z = (x + 1;"
        << "ERROR: f.imp:3: COMPUTE: at position 11 of \"z = (x + 1\": expected \")\" to close the \"(\" at position 5, "
           "found end of the expression.";
    QTest::newRow("operator without operand")
        << "COMPUTE: z = x +;" << "ERROR: f.imp:3: COMPUTE: at position 8 of \"z = x +\": an expression is missing at the end.";
    QTest::newRow("unknown function")
        << "COMPUTE:\n  z = foo(x);"
        << "ERROR: f.imp:4: COMPUTE: at position 5 of \"z = foo(x)\": unknown function \"foo\" (known: log, log10, exp, "
           "sqrt, abs, ifelse, mean, sum, recode, observed).";
    QTest::newRow("single equals sign") << "FILTER: x = 1;"
                                        << "ERROR: f.imp:3: FILTER: at position 3 of \"x = 1\": a single \"=\" inside an "
                                           "expression; compare with \"==\".";
    QTest::newRow("chained comparison")
        << "FILTER: 0 < x < 2;"
        << "ERROR: f.imp:3: FILTER: at position 7 of \"0 < x < 2\": comparisons do not chain (write \"a < b & b < c\").";
    // Position 90 is the 86th opening parenthesis, so a parenthesis uses up more than one of the
    // 256 levels. The full statement has 4 + 300 + 1 + 300 = 605 characters; the message quotes
    // the first 80 and gives the length.
    QTest::newRow("nesting beyond the stack's share")
        << "COMPUTE: z = " + QString(300, '(') + "x" + QString(300, ')') + ";"
        << "ERROR: f.imp:3: COMPUTE: at position 90 of \"z = " + QString(76, '(')
               + "...\" (605 characters): the expression nests deeper than 256 levels.";
    QTest::newRow("no name") << "TRANSFORM: log(x);"
                             << "ERROR: f.imp:3: TRANSFORM: expected \"name = expression\", found \"log(x)\".";
    // The upper bound for k is the number of items listed, here 2, so a count that no row could
    // reach is refused while parsing.
    QTest::newRow("least count beyond the items")
        << "COMPUTE: s = mean(x g, 3);"
        << "ERROR: f.imp:3: COMPUTE: at position 15 of \"s = mean(x g, 3)\": mean(items, k): k is the least number of "
           "observed items, a whole number from 1 to 2.";
    QTest::newRow("unknown name") << "COMPUTE: z = q + 1;"
                                  << "ERROR: f.imp:3: COMPUTE: \"z = q + 1\" uses \"q\", which is neither a variable of the "
                                     "data nor computed before it.";
    // Two failures of order are kept apart: here each statement needs the other, so reordering
    // cannot help, while under "computed later" b needs only x and moving it up would.
    QTest::newRow("cycle") << "COMPUTE: a = b + 1;\n b = a * 2;"
                           << "ERROR: f.imp:3: COMPUTE: \"a = b + 1\" uses \"b\", which is computed from it in turn "
                              "(line 4): a cycle; no order of the statements computes them.";
    QTest::newRow("itself") << "COMPUTE: a = a + 1;"
                            << "ERROR: f.imp:3: COMPUTE: \"a = a + 1\" uses \"a\" itself, which it is to compute: a "
                               "cycle. TRANSFORM changes a variable of the data from its own values.";
    QTest::newRow("computed later") << "COMPUTE: a = b + 1;\n b = x * 2;"
                                    << "ERROR: f.imp:3: COMPUTE: \"a = b + 1\" uses \"b\", which is computed later (line "
                                       "4): statements are computed in the order written; move it before this one.";
    QTest::newRow("compute of an existing name")
        << "COMPUTE: x = 1;"
        << "ERROR: f.imp:3: COMPUTE: \"x\" is already a variable of the data; COMPUTE makes a new variable, TRANSFORM "
           "changes one.";
    QTest::newRow("transform of a new name")
        << "TRANSFORM: z = 1;"
        << "ERROR: f.imp:3: TRANSFORM: \"z\" is not a variable of the data; TRANSFORM changes one, COMPUTE makes a new one.";
    QTest::newRow("log of zero names the data line")
        << "COMPUTE: lx = log(x);"
        << "ERROR: f.imp:3: COMPUTE: \"lx = log(x)\" is undefined for data line 4: log of 0, which is not positive. "
           "Write it so that every row used has a value, or FILTER such rows out.";
    // The filter removes the row with x = 0, so the undefined logarithm there does no harm, even
    // though COMPUTE is written first. An undefined filter condition, as in the next row, is an
    // error, because it cannot be decided whether the row stays.
    QTest::newRow("undefined only in rows filtered out") << "COMPUTE: lx = log(x);\nFILTER: x > 0;" << "";
    QTest::newRow("division by zero in a filter")
        << "FILTER: 1 / x > 0;" << "ERROR: f.imp:3: FILTER: \"1 / x > 0\" is undefined for data line 4: division by 0 (1/0).";
    QTest::newRow("no row left") << "FILTER: x > 100;" << "ERROR: f.imp:3: FILTER: no row of the data meets the condition.";
    QTest::newRow("incomplete input the model uses")
        << "COMPUTE: z = y + 1;\nMODEL: w ~ z;"
        << "ERROR: f.imp:3: COMPUTE: \"z\" is missing in 1 row used by the model (first data line 3) because a variable "
           "it reads is missing there. A variable of the model recomputed from the imputed values at every iteration "
           "is not supported yet (\"COMPUTE: passive\" recomputes one in the imputed data sets, for their analysis); "
           "supported are expressions of variables observed in every row used, mean() and sum() of the observed items "
           "(\"mean(a b c, 2)\": at least 2 observed), and TRANSFORM of a variable from itself alone (its own missing "
           "values are imputed on the new scale).";
    QTest::newRow("incomplete input the model does not use") << "COMPUTE: z = y + 1;" << "";
    QTest::newRow("passive variable in the model")
        << "COMPUTE: passive z = y + 1;\nMODEL: w ~ z;"
        << "ERROR: f.imp:3: COMPUTE: the passive variable \"z\" is recomputed in each imputed data set and cannot be a "
           "variable of the model: imputing its sources would then need every equation it enters, which is not "
           "supported. Use it in the analysis of the imputed data, or compute it before the model (without "
           "\"passive\") from variables observed in every row used.";
    // A plain variable has to be complete before the imputation starts, whereas z gets its values
    // only afterwards. Making v passive too, as in the next row, puts both at the same stage.
    QTest::newRow("passive variable read by a plain one")
        << "COMPUTE: passive z = y + 1;\n v = z * 2;"
        << "ERROR: f.imp:4: COMPUTE: \"v = z * 2\" uses the passive variable \"z\" (line 3), which is recomputed only "
           "in the imputed data sets; make this one passive too.";
    QTest::newRow("passive variable read by a passive one") << "COMPUTE: passive z = y + 1;\n passive v = z * 2;" << "";
    QTest::newRow("passive transform")
        << "TRANSFORM: passive y = log(y);"
        << "ERROR: f.imp:3: TRANSFORM: a passive variable is a new one; write it as \"COMPUTE: passive y = ...;\".";
    QTest::newRow("incomplete input filtered out") << "COMPUTE: z = y + 1;\nFILTER: g == 1;\nMODEL: w ~ z;" << "";
    // y is its own only source, so where it is missing the new y is simply missing too and can be
    // imputed like any other incomplete variable.
    QTest::newRow("transform of a variable from itself") << "TRANSFORM: y = log(y + 1);\nMODEL: w ~ y;" << "";
    QTest::newRow("with SIMULATE")
        << "FILTER: x > 0;\nSIMULATE: n = 10; x = normal(0, 1);"
        << "ERROR: f.imp:3: FILTER works on a data file; with SIMULATE, write the variable into the population model "
           "instead.";
}

// Takes one text through parsing, data reading and the data steps, and compares whatever error
// comes first with the expected message.
void TestEngineDataSteps::reportsErrorsWithFileLineAndPosition()
{
    QFETCH(QString, statements);
    QFETCH(QString, message);
    const QString text = "DATA: d.dat;\nVARIABLES: x y g w;\n" + statements
                         + (statements.contains("MODEL") ? "\n" : "\nMODEL: w ~ x;\n");
    SyntaxSpec syntaxSpec;
    std::string error;
    Dataset data;
    // The stages share one error string and stop at the first failure, so the message seen below
    // belongs to the stage that failed. Syntax errors and data step errors can therefore sit in
    // one table.
    const bool ok = parseSyntax(text.toStdString(), "f.imp", syntaxSpec, error)
                    && readDataText("x y g w\n1 2 1 0.5\n2 NA 2 0.1\n0 3 1 0.7\n", "d.dat", DataReadOptions(), data, error);
    std::string section;
    const bool done = ok && applyDataSteps(syntaxSpec, data, section, error);
    QCOMPARE(QString::fromStdString(done ? std::string() : error), message);
}

// Checks that rows dropped by the filters leave the case and line numbers of the remaining rows as
// they were in the file, and that computed columns shrink along with the others.
void TestEngineDataSteps::filtersRowsAndKeepsCaseNumbers()
{
    SyntaxSpec syntaxSpec;
    std::string error;
    Dataset data;
    QVERIFY(parseSyntax("DATA: d.dat;\nCOMPUTE: s = mean(a b, 1); d = a - b;\nFILTER: g != 2;\n  s > 1;\nMODEL: s ~ g;\n",
                        "f.imp", syntaxSpec, error));
    QVERIFY(readDataText("a b g\n1 1 1\n2 NA 1\n3 3 2\nNA 4 1\n0.5 1 3\n", "d.dat", DataReadOptions(), data, error));
    std::string section;
    QVERIFY2(applyDataSteps(syntaxSpec, data, section, error), error.c_str());
    // Rows 2 (s = 2) and 4 (s = 4) meet both conditions; row 3 is group 2, rows 1 and 5 have s <= 1.
    QCOMPARE(data.rows(), std::size_t{2});
    QCOMPARE(data.cases, (std::vector<std::size_t>{2, 4}));
    QCOMPARE(data.lines, (std::vector<int>{3, 5}));
    const int s = data.indexOf("s"), d = data.indexOf("d");
    // New variables are appended after a, b and g, which hold indexes 0 to 2, so the first
    // computed one gets 3.
    QCOMPARE(s, 3);
    QCOMPARE(data.columns[std::size_t(s)], (std::vector<double>{2.0, 4.0}));
    // d needs both a and b; row 2 lacks b and row 4 lacks a. That is accepted because the model
    // reads only s and g.
    QVERIFY(std::isnan(data.columns[std::size_t(d)][0]) && std::isnan(data.columns[std::size_t(d)][1]));
    QVERIFY(section.find("Rows used:                         2 of 5") != std::string::npos);
}

// Runs the whole program twice on the same input, checking the layout of the saved file each time
// and its equality across the runs, which rests on the fixed SEED.
void TestEngineDataSteps::savedImputationsKeepTheFileRowsAndRepeat()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString rows = "y x g\n";
    // Row i becomes case i + 1. Odd i belong to group 2, and y is missing where i % 7 is 3, so
    // among the 20 rows kept the gaps are at i = 3, 17 and 31, that is cases 4, 18 and 32.
    for (int i = 0; i < 40; ++i)
        rows += QString("%1 %2 %3\n")
                    .arg(i % 7 == 3 ? QString("NA") : QString::number(0.1 * i + (i % 3)))
                    .arg(0.05 * i)
                    .arg(i % 2 + 1);
    writeText(dir.filePath("d.dat"), rows);
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nCOMPUTE: x2 = x^2 + 1;\nFILTER: g == 2;\nMODEL: y ~ x x2;\n"
                                     "BURN: 50; ITERATIONS: 100; NIMPS: 2; SEED: 7;\nSAVE: long = imps.csv; header;\n");
    QStringList firstRun;
    for (int run = 0; run < 2; ++run) {
        const Run r = runZarvo({dir.filePath("f.imp"), "--output", dir.filePath("f.out")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QStringList lines = readText(dir.filePath("imps.csv")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 3 * 20); // the header, then the data and two imputations of the 20 rows of g 2
        QCOMPARE(lines.front(), QString("imp case y x g x2"));
        // Case numbers are the data file's rows (the odd ones hold g 2); y of case 4 (line 5) was missing.
        const QStringList caseFour = lines.at(2).split(' ');
        QCOMPARE(caseFour.at(1), QString("4"));
        QCOMPARE(caseFour.at(2), QString("NA"));
        QCOMPARE(lines.at(22).split(' ').at(1), QString("4"));
        QVERIFY(lines.at(22).split(' ').at(2) != QString("NA"));
        QCOMPARE(lines.at(20).split(' ').at(1), QString("40"));
        QCOMPARE(lines.at(1).split(' ').at(5), QString("1.0025")); // x2 = 0.05^2 + 1
        if (run == 0)
            firstRun = lines;
        else
            QCOMPARE(lines, firstRun); // a second run gives the same files
    }
    QVERIFY(readText(dir.filePath("f.out")).contains("Rows used:                         20 of 40"));
}

namespace {

// 30 rows in groups 1 and 2 (alternating), y missing in every fifth.
QString groupData()
{
    QString rows = "y x g\n";
    // The gaps at i = 2, 7, 12 and so on fall in turn on both groups, leaving each with 15 rows, 3
    // of them without y. The quadratic term enters only for odd i, so the groups follow different
    // relations and mixing up their fits would show. The last term adds a fixed scatter without
    // random numbers.
    for (int i = 0; i < 30; ++i)
        rows += QString("%1 %2 %3\n")
                    .arg(i % 5 == 2 ? QString("NA") : QString::number(1 + 0.3 * i - (i % 2) * 0.02 * i * i + 0.4 * ((i * 7) % 5)))
                    .arg(0.1 * i - 1)
                    .arg(i % 2 + 1);
    return rows;
}

// Cuts count fields out of a comma-separated line, starting at the zero-based index from.
QStringList csvColumns(const QString& line, int from, int count)
{
    return line.split(',').mid(from, count);
}

} // namespace

// Compares one BYGROUP run with two runs that each reach one group through FILTER. With the same
// SEED, labels, draws and imputations must agree exactly as text, not just approximately.
void TestEngineDataSteps::groupsAreRunsOfTheirOwnMerged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), groupData());
    const QString tail = "MODEL: y ~ x;\nBURN: 50; ITERATIONS: 100; NIMPS: 2; SEED: 11;\nSAVE: long = %1; header;\n";
    writeText(dir.filePath("all.imp"), "DATA: d.dat;\nBYGROUP: g;\n" + tail.arg("all.csv"));
    // Each group alone: the same model and SEED on its rows.
    for (int g = 1; g <= 2; ++g)
        writeText(dir.filePath(QString("g%1.imp").arg(g)),
                  QString("DATA: d.dat;\nFILTER: g == %1;\n").arg(g) + tail.arg(QString("g%1.csv").arg(g)));
    // The trace directory is cleared first so that files from an earlier call cannot satisfy the
    // checks. A failed QVERIFY2 leaves only this lambda, which is why the test asks
    // currentTestFailed() after the three calls.
    auto run = [&](const QString& name) {
        QDir(dir.filePath(name + "-t")).removeRecursively();
        const Run r = runZarvo({dir.filePath(name + ".imp"), "--output", dir.filePath(name + ".out"), "--traceplot",
                                dir.filePath(name + "-t")});
        QVERIFY2(r.exitCode == 0, qPrintable(name + ": " + r.err));
    };
    run("all");
    run("g1");
    run("g2");
    if (QTest::currentTestFailed())
        return;

    // The labels: every group's parameters, group after group, the outcome naming its group.
    const QStringList labels = readText(dir.filePath("all-t/labels.dat")).split('\n', Qt::SkipEmptyParts);
    const QStringList alone = readText(dir.filePath("g1-t/labels.dat")).split('\n', Qt::SkipEmptyParts);
    // The first line of the labels file is a header; the rest is one line per parameter of a
    // single group.
    const int perGroup = int(alone.size()) - 1;
    QCOMPARE(labels.size(), 1 + 2 * perGroup);
    QCOMPARE(labels.at(1), QString(alone.at(1)).replace("\"y\"", "\"[g = 1] y\""));
    // Parameter numbers run on across groups: group 2 begins at 1 + perGroup, where its own run
    // would begin at 1.
    QCOMPARE(labels.at(1 + perGroup), QString(alone.at(1)).replace("\"y\"", "\"[g = 2] y\"").replace(" 1", " " + QString::number(1 + perGroup)));
    QVERIFY(!QDir(dir.filePath("all-t/live")).exists());

    // Each chain's draws: group 1's columns then group 2's, each exactly its own run's.
    for (int chain = 1; chain <= 2; ++chain) {
        const QStringList all = readText(dir.filePath(QString("all-t/burn%1.csv").arg(chain))).split('\n', Qt::SkipEmptyParts);
        const QStringList one = readText(dir.filePath(QString("g1-t/burn%1.csv").arg(chain))).split('\n', Qt::SkipEmptyParts);
        const QStringList two = readText(dir.filePath(QString("g2-t/burn%1.csv").arg(chain))).split('\n', Qt::SkipEmptyParts);
        // The 150 lines are 50 of BURN plus 100 of ITERATIONS, with no header. Indexes 0, 49 and
        // 149 sample the first line, the last of the burn-in and the last of all.
        QCOMPARE(all.size(), 150);
        QCOMPARE(one.size(), 150);
        for (int i : {0, 49, 149}) {
            // The merged line keeps a single leading column, followed by perGroup columns for
            // group 1 and as many for group 2. Group 2's own leading column is therefore skipped
            // by starting at 1.
            QCOMPARE(csvColumns(all.at(i), 0, 1 + perGroup), csvColumns(one.at(i), 0, 1 + perGroup));
            QCOMPARE(csvColumns(all.at(i), 1 + perGroup, perGroup), csvColumns(two.at(i), 1, perGroup));
        }
    }

    // The imputations: every row back in the data's order, each group's as its own run imputed it.
    const QStringList merged = readText(dir.filePath("all.csv")).split('\n', Qt::SkipEmptyParts);
    // The headers are dropped and the two files pooled. Their lines carry the imputation and the
    // case number of the original file, so finding a merged line here proves that the same row got
    // the same values.
    QStringList separate = readText(dir.filePath("g1.csv")).split('\n', Qt::SkipEmptyParts).mid(1);
    separate += readText(dir.filePath("g2.csv")).split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(merged.size(), 1 + 3 * 30);
    QCOMPARE(merged.front(), QString("imp case y x g"));
    for (int k = 1; k < merged.size(); ++k) {
        const QStringList f = merged.at(k).split(' ');
        // Blocks of 30 rows follow each other, imputation 0 being the data as read: k = 31 must be
        // imputation 1, case 1.
        QCOMPARE(f.at(0).toInt(), (k - 1) / 30);
        QCOMPARE(f.at(1).toInt(), (k - 1) % 30 + 1);
        QVERIFY2(separate.contains(merged.at(k)), qPrintable(merged.at(k)));
    }
    QCOMPARE(readText(dir.filePath("all.names")), QString("imp\ncase\ny\nx\ng\n"));

    // One section per group, and a second run gives the same files.
    const QString output = readText(dir.filePath("all.out"));
    QVERIFY(output.contains("GROUP g = 1 (15 rows):\n") && output.contains("GROUP g = 2 (15 rows):\n"));
    QCOMPARE(output.count("Zarvo "), 1);
    // Both files are read before the second run, which writes to the same paths and clears the
    // trace directory.
    const QString first = readText(dir.filePath("all.csv")), firstBurn = readText(dir.filePath("all-t/burn2.csv"));
    run("all");
    QCOMPARE(readText(dir.filePath("all.csv")), first);
    QCOMPARE(readText(dir.filePath("all-t/burn2.csv")), firstBurn);
}

void TestEngineDataSteps::passiveVariablesFollowTheImputations()
{
    // In every saved imputation a passive variable is its expression of the imputed values;
    // the data as read (imputation 0) keeps it missing where a variable it reads is; one
    // that reads a variable the model leaves missing stays missing there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString rows = "y a b z\n";
    // a is missing in 8 rows and b in 7, with i = 26 in both sets, so s = a + 2*b lacks a source
    // in 8 + 7 - 1 = 14 rows, the count the report must show. z is missing for i below 3 and is
    // not in the model, so it stays missing and t with it.
    for (int i = 0; i < 40; ++i) {
        const double a = 1.0 + 0.1 * (i % 7), b = 0.5 * a + 0.05 * ((i * 5) % 9), y = a + b + 0.1 * ((i * 3) % 5);
        rows += QString("%1 %2 %3 %4\n").arg(y).arg(i % 5 == 1 ? QString("NA") : QString::number(a))
                    .arg(i % 6 == 2 ? QString("NA") : QString::number(b)).arg(i < 3 ? QString("NA") : QString::number(i));
    }
    writeText(dir.filePath("d.dat"), rows);
    writeText(dir.filePath("p.imp"), "DATA: d.dat;\nCOMPUTE: passive s = a + 2*b;\n passive t = log(s) + z;\n"
                                     "MODEL: y ~ a b;\nSEED: 3; BURN: 50; ITERATIONS: 100; NIMPS: 3;\n"
                                     "SAVE: long = imps.csv; csv;\n");
    // No output file is named here, so the report is taken from the run's standard output.
    const Run r = runZarvo({dir.filePath("p.imp")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains("COMPUTE   s = a + 2*b   (passive: 14 missing before imputation)"));
    const QStringList lines = readText(dir.filePath("imps.csv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4 * 40);
    int imputedRows = 0;
    for (const QString& line : lines) {
        // imp, case, y, a, b, z, s, t
        const QStringList f = line.split(',');
        QCOMPARE(f.size(), 8);
        const bool imputed = f[0] != "0";
        // In the data as read, s must be missing exactly where a or b is. In an imputed row a gap
        // in either of them fails at once, because both are variables of the model.
        if (!imputed || f[3] == "NA" || f[4] == "NA") {
            QVERIFY2(imputed ? false : (f[6] == "NA") == (f[3] == "NA" || f[4] == "NA"), qPrintable(line));
            continue;
        }
        // s is recomputed from the saved a and b, so the file must hold enough digits to meet a
        // tolerance of 1e-12 relative to s.
        const double s = f[3].toDouble() + 2 * f[4].toDouble();
        QVERIFY2(std::fabs(f[6].toDouble() - s) <= 1e-12 * std::fabs(s), qPrintable(line));
        if (f[5] == "NA")
            QVERIFY2(f[7] == "NA", qPrintable(line));
        else
            QVERIFY2(std::fabs(f[7].toDouble() - (std::log(s) + f[5].toDouble())) <= 1e-12, qPrintable(line));
        imputedRows += f[6] != "NA" ? 1 : 0;
    }
    // Three imputations of 40 rows make 120. The total confirms that the loop really reached the
    // imputed rows and found s filled in there.
    QCOMPARE(imputedRows, 3 * 40);
}

void TestEngineDataSteps::refusesGroupsItCannotFit_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    const QString rows = "y x g\n1 0.5 1\n2 0.1 1\n3 0.7 1\n2.5 0.2 1\n1.5 0.4 1\n3.5 0.9 1\n4 1.5 2\n";
    QTest::newRow("a missing group")
        << "BYGROUP: g;" << "y x g\n1 0.5 1\n2 0.1 NA\n3 0.7 1\n"
        << "ERROR: f.imp:2: BYGROUP: \"g\" is missing in data line 3; every row needs its group. Leave such rows out "
           "with \"FILTER: observed(g);\".";
    QTest::newRow("a group too small") << "BYGROUP: g;" << rows
                                       << "ERROR: f.imp:2: BYGROUP: the group g = 2 has 1 row, too few to fit the model: "
                                          "the equation on line 3 has 2 coefficients and a residual variance, so every "
                                          "group needs at least 5 rows.";
    QTest::newRow("an unknown variable") << "BYGROUP: h;" << rows
                                         << "ERROR: f.imp:2: BYGROUP: \"h\" is not a variable of the data (nor computed "
                                            "by COMPUTE).";
    QTest::newRow("the group in the model") << "BYGROUP: g;\nMODEL: y ~ x g;" << rows
                                            << "ERROR: f.imp:3: MODEL: \"g\" is the BYGROUP variable, constant within "
                                               "each group; it cannot be in the model fitted within them.";
    QTest::newRow("saved random effects") << "BYGROUP: g;\nRANDOMEFFECT: r.csv;" << rows
                                          << "ERROR: f.imp:3: RANDOMEFFECT is not supported with BYGROUP yet.";
    // Group sizes are judged after filtering: with group 2 gone, the six rows of group 1 are
    // enough and the run must succeed.
    QTest::newRow("the filter leaves the small group out") << "BYGROUP: g;\nFILTER: g == 1;" << rows << "";
}

// Runs the program on the row's files and expects either exit code 0 with nothing on the error
// stream, or exit code 1 with the one message.
void TestEngineDataSteps::refusesGroupsItCannotFit()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, message);
    QTemporaryDir dir;
    writeText(dir.filePath("d.dat"), data);
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\n" + syntax + (syntax.contains("MODEL") ? "" : "\nMODEL: y ~ x;")
                                         + "\nBURN: 20; ITERATIONS: 20;\n");
    const Run r = runZarvo({dir.filePath("f.imp"), "--output", dir.filePath("f.out")});
    QCOMPARE(r.exitCode, message.isEmpty() ? 0 : 1);
    // The program prints the path it was given, which differs from run to run. The first 12
    // characters of the expected text, "ERROR: f.imp", are therefore replaced by the same prefix
    // with the full path.
    QCOMPARE(r.err.trimmed(), message.isEmpty() ? QString() : dir.filePath("f.imp").prepend("ERROR: ") + message.mid(12));
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEngineDataSteps)
#include "tst_enginedatasteps.moc"
