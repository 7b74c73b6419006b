// The command language: splitting into commands and reading their values.

#include "reading/data.h"
#include "model/model.h"
#include "reading/syntax.h"

#include <QtTest>

#include <cmath>

using namespace zarvo;

// Checks reading in three stages: parseSyntax turns command text into a SyntaxSpec, buildModel
// fits that spec to a Dataset, and readDataText parses the data itself. Rejection tests compare
// the whole error message, line number included, so a reworded message in the engine must be
// changed here too. Texts are passed in as strings; "f.imp" and "d.dat" are just names that show
// up in the messages.
class TestEngineSyntax : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests, but a slot ending in _data is called to fill the table
    // for the slot of the same name without the suffix, which then runs once per row. Renaming one
    // of a pair without the other breaks that link.
    void rejectsBadSyntax_data();
    void rejectsBadSyntax();
    void readsAFullFile();
    void ignoresEmptyAndStudioOnlyCommands();
    void readsSaveForms_data();
    void readsSaveForms();
    void rejectsModelsThatDoNotFitTheData_data();
    void rejectsModelsThatDoNotFitTheData();
    void buildsPredictorModelsAndLabels();
    void rejectsBadData_data();
    void rejectsBadData();
    void readsMissingCodes();
};

// Rows pair a faulty command text with the exact message expected for it. Except where the fault
// is in DATA or MODEL themselves, the text starts from a valid base, so the appended command is
// the one thing wrong.
void TestEngineSyntax::rejectsBadSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString base = "DATA: d.dat;\nMODEL: y ~ x;\n";
    QTest::newRow("unknown command") << base + "\nFOO: 1;\n" << "ERROR: f.imp:4: unknown command \"FOO:\".";
    // An empty value does not excuse an unknown name, although known commands may be left empty.
    QTest::newRow("unknown empty command") << "DATA: d.dat;\nMODEL: y ~ x;\nBAR: ;\n"
                                           << "ERROR: f.imp:3: unknown command \"BAR:\".";
    QTest::newRow("text before any command") << "y ~ x;\nDATA: d.dat;\n"
                                             << "ERROR: f.imp:1: expected a command (a keyword followed by \":\") but "
                                                "found \"y ~ x\".";
    QTest::newRow("missing semicolon") << base + "ITERATIONS: 100\n"
                                       << "ERROR: f.imp:3: the statement \"ITERATIONS: 100\" does not end with \";\".";
    // The line given is that of the equation, not of a cluster command, since none exists to point
    // at.
    QTest::newRow("random slope without clusters") << "DATA: d.dat;\nMODEL: y ~ x | x;\n"
                                                   << "ERROR: f.imp:2: MODEL: random slopes (after \"|\") need clusters; "
                                                      "name them with \"CLUSTERID: id;\".";
    QTest::newRow("three cluster identifiers") << base + "CLUSTERID: a b c;\n"
                                               << "ERROR: f.imp:3: CLUSTERID names one cluster identifier (two levels) "
                                                  "or two, outermost first (three levels), found \"a b c\".";
    QTest::newRow("unknown centring") << base + "CENTER: clustermean = x;\n"
                                      << "ERROR: f.imp:3: CENTER: known centrings are grandmean, groupmean and latent, found "
                                         "\"clustermean\".";
    QTest::newRow("ordinal given twice") << base + "ordinal: x;\nORDINAL: y;\n"
                                         << "ERROR: f.imp:4: ORDINAL is given twice (first on line 3).";
    QTest::newRow("TIMEID without clusters") << base + "TIMEID: t;\n"
                                             << "ERROR: f.imp:3: TIMEID: occasions are numbered within clusters; name "
                                                "the clusters (persons) with \"CLUSTERID: id;\".";
    // The limit of 10000000 and the lower bound of 1 are part of the message, so changing the
    // accepted range changes this row and the BURN row below.
    QTest::newRow("bad iterations") << base + "ITERATIONS: many;\n"
                                    << "ERROR: f.imp:3: ITERATIONS needs a whole number from 1 to 10000000, found \"many\".";
    QTest::newRow("zero burn") << base + "BURN: 0;\n"
                               << "ERROR: f.imp:3: BURN needs a whole number from 1 to 10000000, found \"0\".";
    QTest::newRow("two values") << base + "SEED: 1 2;\n" << "ERROR: f.imp:3: SEED takes one value, found \"1 2\".";
    // The upper bound is 2^64 - 1, the largest std::uint64_t. A negative seed has to be refused
    // rather than wrapped round to a huge unsigned value.
    QTest::newRow("negative seed") << base + "SEED: -5;\n"
                                   << "ERROR: f.imp:3: SEED needs a whole number from 0 to 18446744073709551615, found "
                                      "\"-5\".";
    QTest::newRow("bad missing code") << base + "MISSING: none;\n"
                                      << "ERROR: f.imp:3: MISSING needs a number (the missing-value code), found \"none\".";
    QTest::newRow("bad chains") << base + "CHAINS: 2 threads 4;\n"
                                << "ERROR: f.imp:3: CHAINS needs a number of chains from 1 to 64, optionally followed by "
                                   "\"processors\" and a number of threads, found \"2 threads 4\".";
    // ITER and ITERATIONS are one command, so duplicates are found after aliases are resolved,
    // while the message keeps the name the user typed.
    QTest::newRow("duplicate command via alias") << base + "ITERATIONS: 10;\nITER: 20;\n"
                                                 << "ERROR: f.imp:4: ITER is given twice (first on line 3).";
    QTest::newRow("equation without tilde") << "DATA: d.dat;\nMODEL: y x1;\n"
                                            << "ERROR: f.imp:2: MODEL: expected an equation \"outcome ~ predictors\", found "
                                               "\"y x1\".";
    QTest::newRow("two outcomes") << "DATA: d.dat;\nMODEL: y z ~ x1;\n"
                                  << "ERROR: f.imp:2: MODEL: an equation needs one outcome before \"~\", found \"y z\".";
    QTest::newRow("malformed product") << "DATA: d.dat;\nMODEL:\n  y ~ x1*;\n"
                                       << "ERROR: f.imp:3: MODEL: malformed product term \"x1*\".";
    QTest::newRow("unknown option") << base + "OPTIONS: fast;\n"
                                    << "ERROR: f.imp:3: OPTIONS: unknown option \"fast\" (known: psr, nopsr, labels).";
    QTest::newRow("unknown output option") << base + "OUTPUT: everything;\n"
                                           << "ERROR: f.imp:3: OUTPUT: unknown output option \"everything\" (known: "
                                              "default).";
    // NIMPS is given here so that the missing "*" is the fault reported; without it the row below
    // shows that SAVE fails for another reason.
    QTest::newRow("separate without star") << base + "NIMPS: 5;\nSAVE: separate = imp.dat;\n"
                                           << "ERROR: f.imp:4: SAVE: a separate file per imputation needs \"*\" in its "
                                              "name, found \"imp.dat\".";
    QTest::newRow("save without nimps") << base + "SAVE: imps.dat;\n"
                                        << "ERROR: f.imp:3: SAVE needs NIMPS, the number of imputed data sets to save.";
    // Something absent has no line, so this message and the next carry the file name alone.
    QTest::newRow("no data") << "MODEL: y ~ x;\n" << "ERROR: f.imp: no DATA command: name the data file with \"DATA: file;\".";
    // A MODEL command with nothing in it counts as not given and gets the message for a missing
    // one.
    QTest::newRow("no model") << "DATA: d.dat;\nMODEL: ;\n"
                              << "ERROR: f.imp: no MODEL command: give at least one equation such as \"MODEL: y ~ x1 x2;\".";
    QTest::newRow("quote in a variable name") << base + "VARIABLES: y x\"1;\n"
                                              << "ERROR: f.imp:3: VARIABLES: \"x\"1\" is not a usable variable name: names "
                                                 "cannot hold '\"', '*' or '~'.";
    QTest::newRow("repeated variable name") << base + "VARIABLES: y x y;\n"
                                            << "ERROR: f.imp:3: VARIABLES: the name \"y\" is given twice.";
    QTest::newRow("group-mean centring without clusters")
        << base + "CENTER: groupmean = x;\n"
        << "ERROR: f.imp:3: CENTER: group-mean centring needs clusters; name them with \"CLUSTERID: id;\".";
}

void TestEngineSyntax::rejectsBadSyntax()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    SyntaxSpec syntaxSpec;
    std::string error;
    // QVERIFY leaves the function on failure, so the message is compared only when the parser did
    // refuse the text.
    QVERIFY(!parseSyntax(text.toStdString(), "f.imp", syntaxSpec, error));
    QCOMPARE(QString::fromStdString(error), message);
}

// One text covers mixed case, aliases (CENTERING, NITER, NIMP), comments, a quoted name, a list
// running over two lines and several commands on one line.
void TestEngineSyntax::readsAFullFile()
{
    const std::string text = "#!/usr/local/bin/zarvo-nightly\n"
                             "# a comment; with a semicolon\n"
                             "data: 'my data.dat';   # quoted name\n"
                             "Variables: y x1, x2\n  x3;\n"
                             "MISSING: -99;\n"
                             "FIXED: x3;\n"
                             "CENTERING: grandmean = x2;\n"
                             "MODEL:\n  y ~ x1 x2 + x1*x2;\n  x1 ~ x3;\n"
                             "SEED: 90291; BURN: 200; NITER: 300; THIN: 7;\n"
                             "CHAINS: 4 processors 2;\n"
                             "NIMP: 8;\n"
                             "OPTIONS: nopsr labels;\n"
                             "OUTPUT: default;\n";
    SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(parseSyntax(text, "f.imp", syntaxSpec, error), error.c_str());
    QCOMPARE(syntaxSpec.dataFile, std::string("my data.dat"));
    QCOMPARE(syntaxSpec.dataLine, 3);
    // Blanks, commas and line breaks all separate names. The extra parentheses around the list are
    // needed because the preprocessor would otherwise split the macro arguments at the commas
    // within the braces.
    QCOMPARE(syntaxSpec.variables, (std::vector<std::string>{"y", "x1", "x2", "x3"}));
    QVERIFY(syntaxSpec.hasMissingCode);
    QCOMPARE(syntaxSpec.missingCode, -99.0);
    QCOMPARE(syntaxSpec.fixed, std::vector<std::string>{"x3"});
    QCOMPARE(syntaxSpec.center, std::vector<std::string>{"x2"});
    QCOMPARE(syntaxSpec.equations.size(), std::size_t(2));
    QCOMPARE(syntaxSpec.equations[0].outcome, std::string("y"));
    QCOMPARE(syntaxSpec.equations[0].line, 10);
    // The "+" is a separator, not a term: "x1 x2 + x1*x2" gives x1, x2 and the product, which
    // makes three.
    QCOMPARE(syntaxSpec.equations[0].terms.size(), std::size_t(3));
    // A product is kept as one term holding the names of its factors in written order.
    QCOMPARE(syntaxSpec.equations[0].terms[2].names, (std::vector<std::string>{"x1", "x2"}));
    QCOMPARE(syntaxSpec.equations[1].line, 11);
    QCOMPARE(syntaxSpec.seed, std::uint64_t(90291));
    QVERIFY(syntaxSpec.seedGiven);
    QCOMPARE(syntaxSpec.burn, 200);
    QCOMPARE(syntaxSpec.iterations, 300);
    QCOMPARE(syntaxSpec.thin, 7);
    QCOMPARE(syntaxSpec.chains, 4);
    QCOMPARE(syntaxSpec.processors, 2);
    QCOMPARE(syntaxSpec.nimps, 8);
    // Set by "nopsr" in OPTIONS.
    QVERIFY(!syntaxSpec.burnPsr);
}

// Known commands with empty values must read as if they had not been given, and PLOT must be
// accepted without effect on the run. The text uses CRLF line ends, so a stray carriage return
// must not end up being taken for a value.
void TestEngineSyntax::ignoresEmptyAndStudioOnlyCommands()
{
    // A new document's command set, filled in partly, plus a plot request.
    const std::string text = "DATA: d.dat;\r\nVARIABLES: ;\r\nORDINAL: ;\r\nNOMINAL: ;\r\nMISSING: ;\r\nCLUSTERID: ;\r\n"
                             "MODEL: y ~ x;\r\nSEED: ;\r\nBURN: ;\r\nITERATIONS: ;\r\nNIMPS: ;\r\nOPTIONS: ;\r\nSAVE: ;\r\n"
                             "PLOT: traceplot;\r\n";
    SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(parseSyntax(text, "f.imp", syntaxSpec, error), error.c_str());
    QCOMPARE(syntaxSpec.equations.size(), std::size_t(1));
    QVERIFY(!syntaxSpec.hasMissingCode);
    QVERIFY(!syntaxSpec.seedGiven);
    // From here on the values are the defaults, since BURN, ITERATIONS and NIMPS are empty and
    // CHAINS is absent. Changing a default means changing it here.
    QCOMPARE(syntaxSpec.burn, 1000);
    QCOMPARE(syntaxSpec.iterations, 10000);
    QCOMPARE(syntaxSpec.chains, 2);
    QCOMPARE(syntaxSpec.nimps, 0);
    // An empty SAVE asks for nothing, which is why it passes although NIMPS is empty too.
    QCOMPARE(syntaxSpec.save.kind, SaveSpec::None);
}

// A bare name is sorted by its "*": with one it means separate files, without one a stacked file.
// The keyword forms state the kind outright, in either case and with or without blanks around "=".
void TestEngineSyntax::readsSaveForms_data()
{
    QTest::addColumn<QString>("save");
    // The enum travels as int, a type the test table handles without any registration; the test
    // casts the parsed kind the same way before comparing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain name") << "imps.dat" << int(SaveSpec::Stacked) << "imps.dat";
    QTest::newRow("plain name with star") << "imp*.dat" << int(SaveSpec::Separate) << "imp*.dat";
    QTest::newRow("stacked") << "stacked = out/imps.dat" << int(SaveSpec::Stacked) << "out/imps.dat";
    QTest::newRow("separate") << "Separate=imp*.csv" << int(SaveSpec::Separate) << "imp*.csv";
}

void TestEngineSyntax::readsSaveForms()
{
    QFETCH(QString, save);
    QFETCH(int, kind);
    QFETCH(QString, path);
    SyntaxSpec syntaxSpec;
    std::string error;
    // NIMPS is needed here because SAVE is refused without it. The commands share one line, so the
    // semicolons alone divide them.
    QVERIFY2(parseSyntax("DATA: d.dat; MODEL: y ~ x; NIMPS: 3; SAVE: " + save.toStdString() + ";", "f.imp", syntaxSpec, error),
             error.c_str());
    QCOMPARE(int(syntaxSpec.save.kind), kind);
    QCOMPARE(QString::fromStdString(syntaxSpec.save.path), path);
}

namespace {

// Builds 30 rows for y, x1, x2 and x3 from fixed formulas, so the data are the same on every run.
// Column positions matter: the model tests refer to variables by index, 0 for y up to 3 for x3.
Dataset smallData(bool x1Missing)
{
    Dataset d;
    d.names = {"y", "x1", "x2", "x3"};
    d.columns.assign(4, {});
    for (int i = 0; i < 30; ++i) {
        d.columns[0].push_back(std::sin(i) + 0.1 * i);
        // With x1Missing set, rows 0, 5, 10, 15, 20 and 25 are NaN. That makes the 6 missing
        // values quoted by the "fixed with missing values" row, so changing the row count or the
        // step changes that message.
        d.columns[1].push_back((x1Missing && i % 5 == 0) ? NAN : std::cos(i * 1.3));
        d.columns[2].push_back(std::sin(i * 0.7) * 2);
        d.columns[3].push_back(i % 3);
    }
    return d;
}

} // namespace

// These texts are valid as syntax; their faults show only when the equations are held against the
// variables and values of smallData or against one another.
void TestEngineSyntax::rejectsModelsThatDoNotFitTheData_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown variable") << "DATA: d;\nMODEL: y ~ x1\n  z;"
                                      << "ERROR: f.imp:2: MODEL: \"z\" is not a variable of the data.";
    QTest::newRow("unknown variable in product") << "DATA: d;\n\nMODEL: y ~ x1*w;"
                                                 << "ERROR: f.imp:3: MODEL: \"w\" is not a variable of the data.";
    QTest::newRow("unknown outcome") << "DATA: d;\nMODEL: q ~ x1;" << "ERROR: f.imp:2: MODEL: \"q\" is not a variable of the data.";
    QTest::newRow("self prediction") << "DATA: d;\nMODEL: y ~ y;"
                                     << "ERROR: f.imp:2: MODEL: \"y\" is the outcome of this equation and cannot predict "
                                        "itself.";
    QTest::newRow("repeated term") << "DATA: d;\nMODEL: y ~ x1 x1;"
                                   << "ERROR: f.imp:2: MODEL: the term \"x1\" appears twice in the equation for \"y\".";
    QTest::newRow("second equation") << "DATA: d;\nMODEL: y ~ x1;\ny ~ x2;"
                                     << "ERROR: f.imp:3: MODEL: \"y\" has a second equation; give each outcome one "
                                        "equation.";
    QTest::newRow("loop") << "DATA: d;\nMODEL: y ~ x1;\nx1 ~ x2;\nx2 ~ y;"
                          << "ERROR: f.imp:2: MODEL: the equations form a loop through \"y\"; a variable cannot predict "
                             "itself through other equations.";
    QTest::newRow("fixed with missing values") << "DATA: d;\nMODEL: y ~ x1;\nFIXED: x1;"
                                               << "ERROR: f.imp:3: FIXED: \"x1\" has 6 missing values; a fixed predictor "
                                                  "must be complete.";
    QTest::newRow("fixed unknown") << "DATA: d;\nMODEL: y ~ x1;\nFIXED: x9;"
                                   << "ERROR: f.imp:3: FIXED: \"x9\" is not a variable of the data.";
    QTest::newRow("fixed outcome") << "DATA: d;\nMODEL: y ~ x2;\nFIXED: y;"
                                   << "ERROR: f.imp:3: FIXED: \"y\" is the outcome of an equation and cannot be fixed.";
    // CENTER takes a bare name as well as the "grandmean = x" form, so this gets through the
    // parser and fails on the unknown variable.
    QTest::newRow("center unknown") << "DATA: d;\nMODEL: y ~ x2;\nCENTER: x7;"
                                    << "ERROR: f.imp:3: CENTER: \"x7\" is not a variable of the data.";
}

void TestEngineSyntax::rejectsModelsThatDoNotFitTheData()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    SyntaxSpec syntaxSpec;
    std::string error;
    // Parsing has to succeed first; otherwise a syntax error could pass for the model error this
    // test is about.
    QVERIFY2(parseSyntax(text.toStdString(), "f.imp", syntaxSpec, error), error.c_str());
    Model model;
    QVERIFY(!buildModel(syntaxSpec, smallData(true), model, error));
    QCOMPARE(QString::fromStdString(error), message);
}

void TestEngineSyntax::buildsPredictorModelsAndLabels()
{
    // x1 is incomplete and has no equation: it gets one on every other
    // predictor, x3 included although it has an equation of its own (which
    // makes it a predictor model too).
    SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY(parseSyntax("DATA: d; MODEL: y ~ x1 x2 x1*x2 x3; x3 ~ x2; CENTER: x2;", "f.imp", syntaxSpec, error));
    Model model;
    const Dataset data = smallData(true);
    QVERIFY2(buildModel(syntaxSpec, data, model, error), error.c_str());
    // Two written equations plus one added for x1. The written ones come first in their own order,
    // and the added one follows.
    QCOMPARE(model.equations.size(), std::size_t(3));
    // Outcomes are column indices into the data: 0 is y, 3 is x3 and 1 is x1.
    QCOMPARE(model.equations[0].outcome, 0);
    QVERIFY(!model.equations[0].predictorModel);
    QCOMPARE(model.equations[1].outcome, 3);
    // Being a predictor model and being automatic are separate marks: x3 predicts y, so its
    // equation is a predictor model, but it was written by the user.
    QVERIFY(model.equations[1].predictorModel && !model.equations[1].automatic);
    QCOMPARE(model.equations[2].outcome, 1);
    QVERIFY(model.equations[2].automatic);
    // Neither the outcome y nor the product x1*x2 enters the added equation; x2 and x3 remain, in
    // the order in which y's equation names them.
    QCOMPARE(model.equations[2].terms.size(), std::size_t(2));
    QCOMPARE(model.equations[2].terms[0].name, std::string("x2"));
    QCOMPARE(model.equations[2].terms[1].name, std::string("x3"));
    // The predictors of y are split by whether they hold missing values: column 1 has six, columns
    // 2 and 3 have none.
    QCOMPARE(model.missingPredictors, std::vector<int>{1});
    QCOMPARE(model.completePredictors, (std::vector<int>{2, 3}));
    QVERIFY(!model.usesMetropolis(1)); // x1*x2 is linear in x1
    QVERIFY(!model.usesMetropolis(3));
    // The square x1*x1 is not linear in x1, unlike x1*x2, so the same incomplete variable now
    // needs a Metropolis step.
    SyntaxSpec squared;
    QVERIFY(parseSyntax("DATA: d; MODEL: y ~ x1 x2 x1*x1;", "f.imp", squared, error));
    Model squaredModel;
    QVERIFY2(buildModel(squared, data, squaredModel, error), error.c_str());
    QVERIFY(squaredModel.usesMetropolis(1));

    // Centring subtracts the observed mean.
    double mean = 0;
    // x2 has no missing values, so its observed mean is the sum of all 30 rows over 30. Dividing
    // at each step may round differently from the engine, hence the small tolerance below.
    for (double v : data.columns[2])
        mean += v / 30.0;
    QVERIFY(std::fabs(model.centres[2] - mean) < 1e-12);
    // The model holds its own centred values, while data keeps the raw ones; row 4 is checked as a
    // sample.
    QVERIFY(std::fabs(model.data.columns[2][4] - (data.columns[2][4] - mean)) < 1e-12);

    // Labels of the outcome equation, in recorded order.
    std::vector<std::string> labels;
    // Equation 0 is the one for y; parameters of the x3 and x1 equations are left out.
    for (const ParameterInfo& p : model.parameters)
        if (p.equation == 0)
            labels.push_back(p.outcome + "|" + p.label + "|" + p.detail);
    // The order is fixed: intercept, slopes in written order, residual variance, standardized
    // slopes, then R2. The intercept has no standardized form, so there are five Beta entries but
    // four standardized ones.
    QCOMPARE(labels, (std::vector<std::string>{"y|Beta|Intercept", "y|Beta|x1", "y|Beta|x2", "y|Beta|x1*x2", "y|Beta|x3",
                                               "y|Variance|Residual Var.", "y|Standardized Beta|x1",
                                               "y|Standardized Beta|x2", "y|Standardized Beta|x1*x2",
                                               "y|Standardized Beta|x3", "y|R2|Coefficients"}));
}

// The first column lists the names a VARIABLES command would give. Left empty, it makes the first
// line of the text the header, which is how the header errors are reached.
void TestEngineSyntax::rejectsBadData_data()
{
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("short row") << "a b c" << "1 2 3\n4 5\n"
                               << "ERROR: d.dat:2: 2 fields, expected 3 (one per variable).";
    QTest::newRow("long csv row") << "a b c" << "1,2,3\n\n4,5,6,7\n"
                                  << "ERROR: d.dat:3: 4 fields, expected 3 (one per variable).";
    // Fields are counted from 1, and the variable name in brackets comes from the given list.
    QTest::newRow("text value") << "a b c" << "1 2 3\n4 five 6\n"
                                << "ERROR: d.dat:2: field 2 (b) holds \"five\", which is neither a number nor a "
                                   "missing-value code.";
    QTest::newRow("numbers where names belong") << "" << "1 2 3\n"
                                                << "ERROR: d.dat:1: field 1 (\"1\") is not a variable name: without "
                                                   "VARIABLES the first line must name the columns.";
    QTest::newRow("repeated header name") << "" << "a b a\n1 2 3\n" << "ERROR: d.dat:1: field 3 repeats the name \"a\".";
    QTest::newRow("product sign in a header name") << "" << "a b*c\n1 2\n"
                                                   << "ERROR: d.dat:1: field 2 (\"b*c\") is not a usable variable name: "
                                                      "names cannot hold '\"', '*' or '~'.";
    // A header followed by a blank line gives no rows; the fault belongs to the file as a whole,
    // so no line is named.
    QTest::newRow("no rows") << "" << "a b\n\n" << "ERROR: d.dat: the data file holds no data rows.";
}

void TestEngineSyntax::rejectsBadData()
{
    QFETCH(QString, variables);
    QFETCH(QString, text);
    QFETCH(QString, message);
    DataReadOptions options;
    // Splitting an empty string would otherwise yield one empty part, and the list would then hold
    // a nameless variable instead of being empty.
    for (const QString& v : variables.split(' ', Qt::SkipEmptyParts))
        options.variables.push_back(v.toStdString());
    Dataset data;
    std::string error;
    QVERIFY(!readDataText(text.toStdString(), "d.dat", options, data, error));
    QCOMPARE(QString::fromStdString(error), message);
}

// Missing values come in three forms: ".", "NA" and the numeric code. The text also mixes CRLF
// line ends with a blank after a comma, neither of which may disturb a field.
void TestEngineSyntax::readsMissingCodes()
{
    DataReadOptions options;
    options.hasMissingCode = true;
    options.missingCode = -99;
    Dataset data;
    std::string error;
    // No variable names are set in the options, so "y,x" is read as the header and four data rows
    // remain.
    QVERIFY2(readDataText("y,x\r\n1.5, -99\r\n.,2\r\nNA,-99.0\r\n-9.9e1,3e0\r\n", "d.csv", options, data, error),
             error.c_str());
    QCOMPARE(data.names, (std::vector<std::string>{"y", "x"}));
    QCOMPARE(data.rows(), std::size_t(4));
    QCOMPARE(data.columns[0][0], 1.5);
    QVERIFY(std::isnan(data.columns[1][0]));
    QVERIFY(std::isnan(data.columns[0][1]));
    // The code is compared as a number, not as text: "-99.0" matches -99, and so does "-9.9e1" in
    // the next row.
    QVERIFY(std::isnan(data.columns[0][2]) && std::isnan(data.columns[1][2]));
    QVERIFY(std::isnan(data.columns[0][3])); // -9.9e1 is the code written otherwise
    // Exponent notation is read as an ordinary number where it differs from the code: 3e0 is 3.
    QCOMPARE(data.columns[1][3], 3.0);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// has to stay after it in this file, because a Q_OBJECT class defined in a .cpp gets its generated
// code that way.
QTEST_GUILESS_MAIN(TestEngineSyntax)
#include "tst_enginesyntax.moc"
