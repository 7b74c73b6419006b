// The per-document plot settings sheet: validation messages, what OK applies and when it
// asks for a redraw, Reset and Cancel.
#include "plotsettings.h"

#include "csettings.h"
#include "dialogscript.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

// Types into the sheet's five line edits, clicks one of its buttons and compares the five integers
// it reports, its texts and placeholders, and the number of needs_Render signals. The helpers and
// the data rows share one field order: start, stop, chains, width, height. init() stores 1, 400,
// -1, 900, 400 before a sheet is built, and the expected results in the data rows start from these
// numbers. For stop and chains, -1 means no limit and is shown and typed as "MAX". One data-driven
// test covers input that OK refuses, another input that it applies.
class TestPlotSettings : public QObject
{
    Q_OBJECT

    static const QStringList& edits()
    {
        // Position i here is the same field as position i in values(), in type() and in the rows
        // below. A change to this order has to be made in all of them.
        static const QStringList names{"le_begin", "le_end", "le_nchain", "le_width", "le_height"};
        return names;
    }

    // Changes five keys in the stored map and leaves the other plot settings alone. A sheet that
    // already exists keeps its values until Reset is clicked.
    static void store(int bIter, int eIter, int nchain, int width, int height)
    {
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map["bIter"] = bIter;
        map["eIter"] = eIter;
        map["nchain"] = nchain;
        map["width"] = width;
        map["height"] = height;
        Controllers::SettingsController.plotSettings(map);
    }

    // The name must be an object name inside the sheet, since the result is dereferenced without a
    // null test.
    static QLineEdit* edit(PlotSettings& s, const QString& name) { return s.findChild<QLineEdit*>(name); }
    static void click(PlotSettings& s, const char* button) { s.findChild<QPushButton*>(button)->click(); }
    static QList<int> values(const PlotSettings& s)
    {
        return {s.startIterations(), s.stopIterations(), s.numberOfChains(), s.plotWidth(), s.plotHeight()};
    }
    // Sets all five fields. QStringList::value() returns an empty string past the end, so a row
    // may list just its leading fields: {"500"} types a start and empties the other four.
    static void type(PlotSettings& s, const QStringList& texts)
    {
        for (int i = 0; i < edits().size(); ++i)
            edit(s, edits().at(i))->setText(texts.value(i));
    }

private slots:
    void init()
    {
        TestSupport::resetSettings();
        // Stored after the reset, which would otherwise discard it. The finite stop of 400 gives
        // the order rule something to compare with when a row types only a start.
        store(1, 400, -1, 900, 400);
    }

    // Current values appear as placeholders while the texts stay empty, so an empty field can mean
    // "leave this as it is" when OK is clicked. A stop of -1 is shown as "MAX", not as a number.
    void readsTheStoredValuesAndShowsThemAsPlaceholders()
    {
        store(5, -1, 3, 640, 480);
        PlotSettings s;
        QCOMPARE(s.windowTitle(), QStringLiteral("File Plot Settings")); // its own window says what it is
        QCOMPARE(values(s), (QList<int>{5, -1, 3, 640, 480}));
        const QStringList shown{"5", "MAX", "3", "640", "480"};
        for (int i = 0; i < edits().size(); ++i) {
            QCOMPARE(edit(s, edits().at(i))->placeholderText(), shown.at(i));
            QVERIFY(edit(s, edits().at(i))->text().isEmpty());
            // With ClickFocus a field takes the keyboard on a mouse click, not through the Tab
            // key.
            QCOMPARE(edit(s, edits().at(i))->focusPolicy(), Qt::ClickFocus);
        }
        QCOMPARE(s.findChild<QPushButton*>("pb_Close")->shortcut(), QKeySequence("Esc, Ctrl+W"));
        QVERIFY(s.findChild<QPushButton*>("pb_OK")->isDefault());
    }

    // Each row gives the typed texts, the message, the fields that are emptied and the field that
    // gets the focus.
    void rejectedInput_data()
    {
        QTest::addColumn<QStringList>("typed"); // begin, end, nchain, width, height
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("cleared");
        QTest::addColumn<QString>("focused");
        const QString maxOnly = "Max is only allowed for number of chains and stop iteration!";
        const QString nonNumeric = "Non-numeric value given!";
        const QString positive = "All values must be greater than zero.";
        const QString order = "Start Iterations must be less than Stop Iterations.";
        QTest::newRow("start max") << QStringList{"max", "", "2", "", ""} << maxOnly << QStringList{"le_begin"} << "le_begin";
        // The word is recognised in any mix of upper and lower case, so the message is the one
        // about Max, not the one about non-numeric input.
        QTest::newRow("start MaX") << QStringList{"MaX"} << maxOnly << QStringList{"le_begin"} << "le_begin";
        QTest::newRow("width MAX") << QStringList{"", "", "", "MAX"} << maxOnly << QStringList{"le_width"} << "le_width";
        QTest::newRow("height max") << QStringList{"", "", "", "", "max"} << maxOnly << QStringList{"le_height"}
                                    << "le_height";
        QTest::newRow("start text") << QStringList{"ten"} << nonNumeric << QStringList{"le_begin"} << "le_begin";
        QTest::newRow("width 12px") << QStringList{"", "", "", "12px"} << nonNumeric << QStringList{"le_width"}
                                    << "le_width";
        QTest::newRow("height decimal") << QStringList{"", "", "", "", "4.5"} << nonNumeric << QStringList{"le_height"}
                                        << "le_height";
        // 2147483648 is one more than the largest 32-bit int. It does not convert and is therefore
        // reported as non-numeric.
        QTest::newRow("width beyond int") << QStringList{"", "", "", "2147483648"} << nonNumeric
                                          << QStringList{"le_width"} << "le_width";
        QTest::newRow("start 0") << QStringList{"0"} << positive << QStringList{"le_begin"} << "le_begin";
        QTest::newRow("width 0") << QStringList{"", "", "", "0"} << positive << QStringList{"le_width"} << "le_width";
        QTest::newRow("height -5") << QStringList{"", "", "", "", "-5"} << positive << QStringList{"le_height"}
                                   << "le_height";
        // Only the exact word counts as Max, so "maximum" is treated as ordinary text.
        QTest::newRow("stop text") << QStringList{"", "maximum"} << nonNumeric << QStringList{"le_end"} << "le_end";
        QTest::newRow("stop 0") << QStringList{"", "0"} << positive << QStringList{"le_end"} << "le_end";
        QTest::newRow("chains text") << QStringList{"", "", "all"} << nonNumeric << QStringList{"le_nchain"}
                                     << "le_nchain";
        // -1 is the stored form of MAX, but it is refused when typed; the user has to write the
        // word.
        QTest::newRow("chains -1 typed") << QStringList{"", "", "-1"} << positive << QStringList{"le_nchain"}
                                         << "le_nchain";
        // An empty field takes part with its current value: 500 is compared with the stop of 400.
        // Both fields of the pair are emptied, and the focus goes to the start.
        QTest::newRow("start above the current stop") << QStringList{"500"} << order
                                                      << QStringList{"le_begin", "le_end"} << "le_begin";
        // The start has to be strictly less than the stop, so equal values are refused.
        QTest::newRow("start equal to stop") << QStringList{"300", "300"} << order << QStringList{"le_begin", "le_end"}
                                             << "le_begin";
        // The typed stop of 1 meets the current start of 1, which again makes them equal.
        QTest::newRow("stop below the current start") << QStringList{"", "1"} << order
                                                      << QStringList{"le_begin", "le_end"} << "le_begin";
        // The first rule broken wins: start, width, height, then stop and chains.
        QTest::newRow("start before width") << QStringList{"max", "", "", "0"} << maxOnly << QStringList{"le_begin"}
                                            << "le_begin";
        // The stop "x" is wrong too, but height is checked earlier, so the message is about the 0
        // and the "x" stays in its field.
        QTest::newRow("height before stop") << QStringList{"", "x", "", "", "0"} << positive
                                            << QStringList{"le_height"} << "le_height";
        QTest::newRow("stop before chains") << QStringList{"", "0", "x"} << positive << QStringList{"le_end"}
                                            << "le_end";
    }
    void rejectedInput()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, message);
        QFETCH(QStringList, cleared);
        QFETCH(QString, focused);

        PlotSettings s;
        // Shown first, so that the last check can tell a sheet that stayed open from one that was
        // never visible.
        s.show();
        QSignalSpy render(&s, &PlotSettings::needs_Render);
        // Taken before typing, to prove later that a refused OK changed none of the five values.
        const QList<int> before = values(s);
        type(s, typed);
        DialogScript script;
        // The answer has to be queued before the click that raises the message.
        script.press(QMessageBox::Ok);
        click(s, "pb_OK");

        QCOMPARE(script.seen.size(), 1);
        const DialogScript::Seen box = script.last();
        QCOMPARE(box.kind, QString("message"));
        QCOMPARE(box.title, QString("Error!"));
        QCOMPARE(box.text, message);
        QCOMPARE(box.buttons, QStringList{"OK"});
        QVERIFY(!box.hasIcon);
        QVERIFY(box.sheet);
        QCOMPARE(box.parent.data(), &s);
        QVERIFY(box.answered);

        for (int i = 0; i < edits().size(); ++i) {
            const QString name = edits().at(i);
            // Fields that are not at fault keep their text, so the user corrects just the wrong
            // one. In the row "start max" the start is emptied while the 2 for chains remains.
            const QString expected = cleared.contains(name) ? QString() : typed.value(i);
            QCOMPARE(edit(s, name)->text(), expected);
        }
        // focusWidget() names the child that has or would get the focus, so this works even if the
        // window is not active.
        QCOMPARE(s.focusWidget(), edit(s, focused));
        // OK applies all fields or none: the valid 2 for chains in the row "start max" must not
        // get through.
        QCOMPARE(values(s), before);
        QCOMPARE(render.count(), 0);
        QVERIFY(s.isVisible());
    }

    // Each row gives the typed texts, the resulting values, whether a redraw is requested and the
    // placeholders shown afterwards.
    void acceptedInput_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<bool>("redraw");
        QTest::addColumn<QStringList>("placeholders");
        // Stored: 1, 400, -1, 900, 400.
        QTest::newRow("all empty") << QStringList{} << QList<int>{1, 400, -1, 900, 400} << false
                                   << QStringList{"1", "400", "MAX", "900", "400"};
        // "max" turns into -1, which is already the current value, so typing everything again
        // counts as no change and asks for no redraw.
        QTest::newRow("same values") << QStringList{"1", "400", "max", "900", "400"} << QList<int>{1, 400, -1, 900, 400}
                                     << false << QStringList{"1", "400", "MAX", "900", "400"};
        // A start of 500 alone would be refused against the stop of 400. Typing Max in the same go
        // makes the stop -1, which is exempt from the order rule.
        QTest::newRow("stop Max with start 500") << QStringList{"500", "Max"} << QList<int>{500, -1, -1, 900, 400} << true
                                                 << QStringList{"500", "MAX", "MAX", "900", "400"};
        QTest::newRow("chains 3") << QStringList{"", "", "3"} << QList<int>{1, 400, 3, 900, 400} << true
                                  << QStringList{"1", "400", "3", "900", "400"};
        QTest::newRow("size only") << QStringList{"", "", "", "640", "480"} << QList<int>{1, 400, -1, 640, 480} << true
                                   << QStringList{"1", "400", "MAX", "640", "480"};
        QTest::newRow("range") << QStringList{"100", "300"} << QList<int>{100, 300, -1, 900, 400} << true
                               << QStringList{"100", "300", "MAX", "900", "400"};
        // 399 is the largest start that the current stop of 400 allows.
        QTest::newRow("start below the current stop") << QStringList{"399"} << QList<int>{399, 400, -1, 900, 400}
                                                      << true << QStringList{"399", "400", "MAX", "900", "400"};
    }
    void acceptedInput()
    {
        QFETCH(QStringList, typed);
        QFETCH(QList<int>, after);
        QFETCH(bool, redraw);
        QFETCH(QStringList, placeholders);

        PlotSettings s;
        s.show();
        QSignalSpy render(&s, &PlotSettings::needs_Render);
        type(s, typed);
        // No answer is queued: the script is there to record that no message appeared.
        DialogScript script;
        click(s, "pb_OK");
        QCOMPARE(script.seen.size(), 0);
        QCOMPARE(values(s), after);
        // Several changed fields still give a single signal, as in the row "size only", where
        // width and height change together.
        QCOMPARE(render.count(), redraw ? 1 : 0);
        QVERIFY(!s.isVisible());
        for (int i = 0; i < edits().size(); ++i) {
            // Accepted texts are cleared and reappear as placeholders, so the next OK with empty
            // fields changes nothing.
            QVERIFY(edit(s, edits().at(i))->text().isEmpty());
            QCOMPARE(edit(s, edits().at(i))->placeholderText(), placeholders.at(i));
        }
        // The document's values are its own: the stored defaults are untouched.
        const QVariantMap stored = Controllers::SettingsController.plotSettings();
        QCOMPARE(stored.value("bIter").toInt(), 1);
        QCOMPARE(stored.value("eIter").toInt(), 400);
    }

    void resetTakesTheStoredDefaultsWithoutRedrawing()
    {
        PlotSettings s;
        s.show();
        type(s, {"50", "", "", "700"});
        click(s, "pb_OK");
        // Start and width come from the typed text, the other three from the stored defaults.
        QCOMPARE(values(s), (QList<int>{50, 400, -1, 700, 400}));

        store(20, -1, 2, 1000, 500); // as the preferences dialog would
        // New defaults do not reach an existing sheet by themselves; it keeps its own values until
        // Reset.
        QCOMPARE(values(s), (QList<int>{50, 400, -1, 700, 400}));
        s.show();
        // Unsaved input that Reset has to throw away: neither the 7 nor the 8 may show up in the
        // values.
        type(s, {"7", "8"});
        // Created after the first OK, whose redraw would otherwise be counted.
        QSignalSpy render(&s, &PlotSettings::needs_Render);
        click(s, "pb_Reset");
        QCOMPARE(values(s), (QList<int>{20, -1, 2, 1000, 500}));
        QCOMPARE(render.count(), 0);
        QVERIFY(s.isVisible());
        QVERIFY(edit(s, "le_begin")->text().isEmpty());
        QVERIFY(edit(s, "le_end")->text().isEmpty());
        QCOMPARE(edit(s, "le_end")->placeholderText(), QString("MAX"));
        QCOMPARE(edit(s, "le_width")->placeholderText(), QString("1000"));
    }

    // Close checks and applies nothing. The width of 0 would bring up a message on OK, but here
    // the sheet just disappears.
    void cancelOnlyHides()
    {
        PlotSettings s;
        s.show();
        QSignalSpy render(&s, &PlotSettings::needs_Render);
        type(s, {"5", "", "", "0"});
        click(s, "pb_Close");
        QVERIFY(!s.isVisible());
        QCOMPARE(render.count(), 0);
        // The typed 5 was not applied, although it is a valid start.
        QCOMPARE(values(s), (QList<int>{1, 400, -1, 900, 400}));
        QCOMPARE(edit(s, "le_begin")->text(), QString("5")); // kept for the next OK
    }
};

// The .moc file is included after the class because Q_OBJECT is used in a .cpp file, and without
// it the meta-object code would be missing at link time.
ZARVO_TEST_MAIN(TestPlotSettings)
#include "tst_plotsettings.moc"
