/*
 * Drives the preferences window through its own controls and compares the result with the settings
 * store and the controller's cache. Most tests fill the store, and the engine files where they
 * matter, before building the window, because it loads its state on construction. They then edit
 * controls found by object name, call a handler or click a button, and check store, signals and
 * controls. Modal dialogs are answered by a DialogScript whose reply is set up beforehand. Two
 * orders matter most: what Apply stores before and after the plot check, and that Cancel stores
 * nothing.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "msettings.h"
#include "testsupport.h"
#include "vsettings.h"
#include "wlisteditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

Q_DECLARE_METATYPE(QVariantMap)

namespace {

// The messages are compared character by character, so a change to their wording or spelling in
// the window has to be made here as well.
const QString kMaxInStart =
    QStringLiteral("Default Plot Settings Error\nMax is only allowed for numberof chains and stop iteration!");
const QString kNonNumeric = QStringLiteral("Default Plot Settings Error\nNon-numeric value given!");
const QString kNotPositive = QStringLiteral("Default Plot Settings Error\nAll values must be greater than zero.");
const QString kOrder = QStringLiteral("Start Iterations must be less than Stop Iterations.");
// The order is shared: the typed and stored columns of plotValidation() and its list of keys are
// matched to these names by index.
const QStringList kPlotFields = {"le_begin", "le_end", "le_nchain", "le_width", "le_height"};

CSettings& ctl()
{
    return Controllers::SettingsController;
}
MSettings& store()
{
    return Models::SettingsModel;
}

// Searches the whole widget tree, hidden pages included, and gives null when no child has both
// this name and this type.
template <class T> T* child(QWidget& w, const QString& name)
{
    return w.findChild<T*>(name);
}

// Every user-visible state of every input control, keyed by object name, so that a
// reload can be compared against the state before any edit.
QMap<QString, QVariant> snapshot(VSettings& w)
{
    QMap<QString, QVariant> s;
    // Builds keys such as "le_end.text", so a mismatch names both the control and the property.
    const auto key = [](QObject* o, const char* what) { return o->objectName() + QLatin1Char('.') + QLatin1String(what); };
    for (QLineEdit* e : w.findChildren<QLineEdit*>()) {
        if (e->objectName().isEmpty())
            continue; // the inner edits of spin and font boxes follow their owners
        s[key(e, "text")] = e->text();
        // The placeholder counts as state because the plot fields show their stored values there
        // and keep their text empty.
        s[key(e, "placeholder")] = e->placeholderText();
        s[key(e, "enabled")] = e->isEnabled();
    }
    // The base class covers push, tool and radio buttons and check boxes in a single pass.
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        s[key(b, "checked")] = b->isChecked();
        s[key(b, "enabled")] = b->isEnabled();
    }
    // Also finds the font boxes, since QFontComboBox derives from QComboBox.
    for (QComboBox* c : w.findChildren<QComboBox*>())
        s[key(c, "current")] = c->currentText();
    for (QSpinBox* b : w.findChildren<QSpinBox*>())
        s[key(b, "value")] = b->value();
    for (QTextEdit* t : w.findChildren<QTextEdit*>()) {
        s[key(t, "text")] = t->toPlainText();
        s[key(t, "font")] = t->font().toString();
    }
    // QPlainTextEdit does not derive from QTextEdit, so the loop above misses it and it needs one
    // of its own.
    for (QPlainTextEdit* t : w.findChildren<QPlainTextEdit*>()) {
        s[key(t, "text")] = t->toPlainText();
        s[key(t, "font")] = t->font().toString();
    }
    for (WListEditor* l : w.findChildren<WListEditor*>())
        s[key(l, "values")] = QStringList(l->values());
    return s;
}

// An installed family other than the given one, for font edits that must show.
QString otherFamily(const QString& family)
{
    for (const QString& f : QFontDatabase::families())
        if (f != family && !QFontDatabase::isPrivateFamily(f))
            return f;
    // Reached when the machine has no second public family to offer.
    return QString();
}

} // namespace

// The preferences window: what it shows, what Apply/OK/Cancel store and in which order,
// the engine choice, and the plot page's validation.
class TestVSettings : public QObject
{
    Q_OBJECT

    QString root() { return TestSupport::treeRoot(); }
    // An empty file at the tree root makes the stable ("zarvo") or beta ("zarvo-beta") engine
    // count as present. It has to exist before a window is built, because the window decides on
    // loading which engine buttons to enable.
    void makeEngine(const QString& name)
    {
        QFile f(root() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    // Engine files left by an earlier row would enable buttons that the next row expects to be
    // disabled.
    void init()
    {
        QFile::remove(root() + "/zarvo");
        QFile::remove(root() + "/zarvo-beta");
        TestSupport::resetSettings();
    }

    // Ties object names to visible texts. The other tests find controls by these names, so a
    // renamed control shows up here by name. The texts must match exactly, spelling included.
    void formNamesAndTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("lblTitle") << "lblTitle" << "Selected Computational Engine";
        QTest::newRow("baseButton") << "baseButton" << "Stable";
        QTest::newRow("previewButton") << "previewButton" << "Beta";
        QTest::newRow("customButton") << "customButton" << "Custom";
        QTest::newRow("lblCommandsFileKeyword") << "lblCommandsFileKeyword" << "Commands File Keyword";
        QTest::newRow("lblTitle_2") << "lblTitle_2" << "Zarvo Commad Line Arguments";
        QTest::newRow("lblApplication") << "lblApplication" << "Application Font";
        QTest::newRow("radioButton_Vert") << "radioButton_Vert" << "Vertical";
        QTest::newRow("radioButton_Horz") << "radioButton_Horz" << "Horizontal";
        QTest::newRow("groupBox_3") << "groupBox_3" << "Input / Output Layout";
        QTest::newRow("lblTitle_7") << "lblTitle_7" << "Editor Font";
        QTest::newRow("chkAdvanceHighlight") << "chkAdvanceHighlight" << "Minimal Syntax Highlighting";
        QTest::newRow("lblTitle_8") << "lblTitle_8" << "Default New Syntax Command Set";
        QTest::newRow("lblTitle_71") << "lblTitle_71" << "Output Font";
        QTest::newRow("lblTitle_81") << "lblTitle_81" << "Example";
        QTest::newRow("mplsuBox") << "mplsuBox" << "Mplus Executable Path";
        QTest::newRow("groupBox_2") << "groupBox_2" << "General Plot Settings";
        QTest::newRow("groupBox") << "groupBox" << "Default Plot Settings";
        QTest::newRow("pb_Apply") << "pb_Apply" << "Apply";
        QTest::newRow("pb_Close") << "pb_Close" << "Cancel";
        QTest::newRow("pb_OK") << "pb_OK" << "OK";
        QTest::newRow("tb_Open") << "tb_Open" << "Open";
    }
    void formNamesAndTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        VSettings w;
        // Searched as a plain QObject because the rows mix labels, buttons and group boxes; the
        // casts below pick the right way to read the text.
        QObject* o = w.findChild<QObject*>(name);
        QVERIFY2(o, qPrintable(name));
        // Stays empty for a widget of any other kind, which then fails the comparison.
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(o))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(o))
            shown = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            shown = g->title();
        QCOMPARE(shown, text);
    }

    void windowAndControls()
    {
        VSettings w;
        QCOMPARE(w.objectName(), QStringLiteral("USetting"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(w.size(), QSize(750, 600));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(child<QPushButton>(w, "pb_Apply")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
        QCOMPARE(child<QPushButton>(w, "pb_Close")->shortcut(), QKeySequence(QStringLiteral("Esc, Ctrl+W")));
        QVERIFY(child<QPushButton>(w, "pb_OK")->isDefault());
        QCOMPARE(child<QToolButton>(w, "tb_Open")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(child<QToolButton>(w, "tb_Open")->toolTip(), QStringLiteral("Open Data File"));
        // Read-only stops typing but not setText(), so the file pickers, and the tests, can still
        // fill these fields.
        QVERIFY(child<QLineEdit>(w, "le_ToolName")->isReadOnly());
        QVERIFY(child<QLineEdit>(w, "mplusPath")->isReadOnly());
        QVERIFY(child<QPlainTextEdit>(w, "teSyntaxEditorOutLogFontExample")->isReadOnly());
        // inherits() compares class names at run time, so the editor's header is not needed here.
        QVERIFY(child<QTextEdit>(w, "teSyntaxEditorDefaultContent")->inherits("WSyntaxEditor"));
        QCOMPARE(child<QTextEdit>(w, "teSyntaxEditorDefaultContent")->lineWrapMode(), QTextEdit::NoWrap);
        QVERIFY(child<WListEditor>(w, "lw_ToolParams"));
        for (const char* spin : {"spbApplicationFontSize", "spbSyntaxEditorFontSize", "spbSyntaxEditorOutLogFontSize"}) {
            QCOMPARE(child<QSpinBox>(w, spin)->minimum(), 0);
            QCOMPARE(child<QSpinBox>(w, spin)->maximum(), 99);
        }
        auto* type = child<QComboBox>(w, "cb_type");
        // The order of the entries matters as well as their number: the plot setting dType stores
        // the index, so 3 means SVG.
        QCOMPARE(type->count(), 4);
        QCOMPARE((QStringList{type->itemText(0), type->itemText(1), type->itemText(2), type->itemText(3)}),
                 (QStringList{"PDF", "PNG", "JPG", "SVG"}));

        auto* tree = child<QTreeWidget>(w, "tw_Category");
        QStringList labels;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            labels << tree->topLevelItem(i)->text(0);
        QCOMPARE(labels, (QStringList{"General Settings", "Syntax Window", "Output Window", "Computational Engine",
                                      "Plot Settings", "Misc Settings"}));
        QVERIFY(tree->isHeaderHidden());
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Category"));
        // Opens on the editor page, and the tree is the first to take the keyboard.
        QCOMPARE(child<QStackedWidget>(w, "stackedSettings")->currentWidget()->objectName(),
                 QStringLiteral("pageSyntaxFont"));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // focusWidget() gives the child that holds the focus within this window, which is the tree
        // once the window has opened.
        QCOMPARE(w.focusWidget(), tree);
        // Checked a second time because a tree that receives the focus may pick a current row, and
        // that would switch the page.
        QCOMPARE(child<QStackedWidget>(w, "stackedSettings")->currentWidget()->objectName(),
                 QStringLiteral("pageSyntaxFont"));
    }

    void categorySwitchesPage_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("page");
        QTest::newRow("general") << "General Settings" << "pageApplication";
        QTest::newRow("syntax") << "Syntax Window" << "pageSyntaxFont";
        QTest::newRow("output") << "Output Window" << "pageSyntaxOutLogFont";
        QTest::newRow("engine") << "Computational Engine" << "pageZarvo";
        QTest::newRow("plot") << "Plot Settings" << "pagePlot";
        QTest::newRow("misc") << "Misc Settings" << "pageMisc";
    }
    void categorySwitchesPage()
    {
        QFETCH(QString, label);
        QFETCH(QString, page);
        VSettings w;
        auto* tree = child<QTreeWidget>(w, "tw_Category");
        auto* stack = child<QStackedWidget>(w, "stackedSettings");
        // Start elsewhere so that every row is a real switch.
        tree->setCurrentItem(tree->findItems(label == "Misc Settings" ? "General Settings" : "Misc Settings",
                                             Qt::MatchExactly)
                                 .first());
        // The page follows the tree's current item, so changing it from code is enough and no
        // click is needed.
        tree->setCurrentItem(tree->findItems(label, Qt::MatchExactly).first());
        QCOMPARE(stack->currentWidget()->objectName(), page);
    }

    void plotValidation_data()
    {
        QTest::addColumn<QStringList>("typed"); // begin, end, nchain, width, height
        // Stored before the window opens. It matters when the stop field is left empty, because
        // the start is then checked against this value.
        QTest::addColumn<int>("storedStop");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<QStringList>("cleared");
        QTest::addColumn<QString>("focus"); // field focused after a rejection; empty: focus unchanged
        QTest::addColumn<QList<int>>("stored"); // bIter, eIter, nchain, width, height after an accepted save

        // Placeholder for rejected rows, whose stored column is never read.
        const QList<int> none;
        // "Max" is accepted for stop and chains but not for start. Only the offending field is
        // emptied; the valid width of 640 stays as typed.
        QTest::newRow("max in start") << QStringList{"Max", "", "", "640", ""} << -1 << kMaxInStart
                                      << QStringList{"le_begin"} << "le_begin" << none;
        QTest::newRow("abc width") << QStringList{"", "", "", "abc", ""} << -1 << kNonNumeric
                                   << QStringList{"le_width"} << "le_width" << none;
        QTest::newRow("1.5 height") << QStringList{"", "", "", "", "1.5"} << -1 << kNonNumeric
                                    << QStringList{"le_height"} << "le_height" << none;
        // One more than the largest 32-bit int, 2147483647. The conversion fails, so it is
        // reported as non-numeric and not as out of range.
        QTest::newRow("beyond 32 bits start") << QStringList{"2147483648", "", "", "", ""} << -1 << kNonNumeric
                                              << QStringList{"le_begin"} << "le_begin" << none;
        QTest::newRow("0 width") << QStringList{"", "", "", "0", "300"} << -1 << kNotPositive
                                 << QStringList{"le_width"} << "le_width" << none;
        QTest::newRow("-3 start") << QStringList{"-3", "", "", "", ""} << -1 << kNotPositive
                                  << QStringList{"le_begin"} << "le_begin" << none;
        // Checking stops at the first bad field. The width is reported and emptied, while the
        // height keeps its "0" although that is not allowed either.
        QTest::newRow("first bad field wins") << QStringList{"", "", "", "abc", "0"} << -1 << kNonNumeric
                                              << QStringList{"le_width"} << "le_width" << none;
        QTest::newRow("abc stop") << QStringList{"", "abc", "", "", ""} << -1 << kNonNumeric
                                  << QStringList{"le_end"} << "le_end" << none;
        QTest::newRow("1.5 chains") << QStringList{"", "", "1.5", "", ""} << -1 << kNonNumeric
                                    << QStringList{"le_nchain"} << "le_nchain" << none;
        QTest::newRow("beyond 32 bits stop") << QStringList{"", "99999999999", "", "", ""} << -1 << kNonNumeric
                                             << QStringList{"le_end"} << "le_end" << none;
        // For chains and stop, a value that is not positive empties the field but leaves the
        // keyboard focus where it was, hence the empty focus column.
        QTest::newRow("0 chains") << QStringList{"", "", "0", "", ""} << -1 << kNotPositive
                                  << QStringList{"le_nchain"} << "" << none;
        QTest::newRow("-3 stop") << QStringList{"", "-3", "", "", ""} << -1 << kNotPositive
                                 << QStringList{"le_end"} << "" << none;
        // With the stop left empty, the start of 500 is compared with the stored 400. An order
        // error empties both fields of the pair.
        QTest::newRow("start above the stored stop") << QStringList{"500", "", "", "", ""} << 400 << kOrder
                                                     << QStringList{"le_begin", "le_end"} << "le_begin" << none;
        // Equal values are refused too: the start has to be strictly below the stop.
        QTest::newRow("start equal to the stored stop") << QStringList{"400", "", "", "", ""} << 400 << kOrder
                                                        << QStringList{"le_begin", "le_end"} << "le_begin" << none;
        // The chains field was valid, so its "2" stays while the start and stop pair is emptied.
        QTest::newRow("start equal to the typed stop") << QStringList{"300", "300", "2", "", ""} << -1 << kOrder
                                                       << QStringList{"le_begin", "le_end"} << "le_begin" << none;
        // The empty start stands for the stored default of 1. Against a typed stop of 1 the two
        // are equal, which is already enough for a refusal.
        QTest::newRow("stored start above the typed stop") << QStringList{"", "1", "", "", ""} << -1 << kOrder
                                                           << QStringList{"le_begin", "le_end"} << "le_begin"
                                                           << none;

        // A stop of -1 means the maximum, so a start of 500 has nothing to be compared with. An
        // accepted save empties the five fields.
        QTest::newRow("stored stop -1: no order check")
            << QStringList{"500", "", "", "", ""} << -1 << "" << kPlotFields << "" << QList<int>{500, -1, -1, 900, 400};
        // A typed stop takes the place of the stored one: 500 is above the stored 400 but below
        // the typed 600, so the save goes through.
        QTest::newRow("typed stop above a start beyond the stored stop")
            << QStringList{"500", "600", "", "", ""} << 400 << "" << kPlotFields << ""
            << QList<int>{500, 600, -1, 900, 400};
        // "Max" is recognised in any case and stored as -1, here replacing a stored stop of 400.
        QTest::newRow("max in any case for stop and chains")
            << QStringList{"", "mAX", "max", "", ""} << 400 << "" << kPlotFields << ""
            << QList<int>{1, -1, -1, 900, 400};
        QTest::newRow("every field") << QStringList{"10", "2000", "3", "640", "480"} << -1 << "" << kPlotFields << ""
                                     << QList<int>{10, 2000, 3, 640, 480};
        // An empty field means "keep what is stored", so saving an untouched page is valid and
        // changes none of the five values.
        QTest::newRow("empty fields keep the stored values")
            << QStringList{"", "", "", "", ""} << 400 << "" << kPlotFields << "" << QList<int>{1, 400, -1, 900, 400};
    }
    // Stores a known state, opens the window, types one row and calls savePlotSettings(). A
    // rejected row must leave the store exactly as it was; an accepted one must store the numbers
    // and show them as placeholders.
    void plotValidation()
    {
        QFETCH(QStringList, typed);
        QFETCH(int, storedStop);
        QFETCH(QString, message);
        QFETCH(QStringList, cleared);
        QFETCH(QString, focus);
        QFETCH(QList<int>, stored);

        QVariantMap before = store().plotSettings();
        before["eIter"] = storedStop;
        // Opposite to the check box set below, so a rejected save that still stored the general
        // settings would be noticed.
        before["openGl"] = true;
        // Has to come before the window is built, since the window reads the plot settings on
        // loading.
        store().plotSettings(before);

        VSettings w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* stack = child<QStackedWidget>(w, "stackedSettings");
        auto* saveType = child<QComboBox>(w, "cb_type");
        child<QCheckBox>(w, "cb_opengl")->setChecked(false);
        saveType->setCurrentIndex(3);
        // Parks the focus on a known control; rows with an empty focus column expect to find it
        // still there.
        saveType->setFocus();
        for (int i = 0; i < kPlotFields.size(); ++i)
            child<QLineEdit>(w, kPlotFields[i])->setText(typed[i]);
        // Created after the check box has been changed, so it counts only what the save itself
        // emits.
        QSignalSpy openGLOff(&w, &VSettings::openGLOff);

        DialogScript script;
        // The answer is queued before the save because the message box is modal and the call
        // returns only once it has been closed.
        if (!message.isEmpty())
            script.press(QMessageBox::Ok);
        const bool saved = w.savePlotSettings();

        for (int i = 0; i < kPlotFields.size(); ++i) {
            const QString text = child<QLineEdit>(w, kPlotFields[i])->text();
            // Both outcomes are covered: the fields listed in the row must be empty and the others
            // must still hold the typed text.
            QCOMPARE(text, cleared.contains(kPlotFields[i]) ? QString() : typed[i]);
        }
        if (!message.isEmpty()) {
            QVERIFY(!saved);
            QCOMPARE(script.seen.size(), 1);
            const DialogScript::Seen box = script.last();
            QCOMPARE(box.text, message);
            QCOMPARE(box.title, QStringLiteral("Error!"));
            QCOMPARE(box.buttons, QStringList{"OK"});
            QVERIFY(!box.hasIcon);
            QVERIFY(box.sheet);
            QCOMPARE(box.parent.data(), &w);
            // The window opened on the syntax page, so the rejection itself must have brought the
            // plot page to the front.
            QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pagePlot"));
            QCOMPARE(w.focusWidget(), focus.isEmpty() ? saveType : child<QWidget>(w, focus));
            // Nothing of the page is stored, not even the general plot settings.
            QCOMPARE(store().plotSettings(), before);
            QCOMPARE(openGLOff.count(), 0);
        } else {
            QVERIFY(saved);
            QCOMPARE(script.seen.size(), 0);
            const QVariantMap after = store().plotSettings();
            const QStringList keys = {"bIter", "eIter", "nchain", "width", "height"};
            for (int i = 0; i < keys.size(); ++i) {
                QCOMPARE(after.value(keys[i]).toInt(), stored[i]);
                const QString placeholder = child<QLineEdit>(w, kPlotFields[i])->placeholderText();
                // Indexes 1 and 2 are stop and chains, the two fields where -1 is shown as MAX
                // instead of a number.
                const bool maxShown = (i == 1 || i == 2) && stored[i] == -1;
                QCOMPARE(placeholder, maxShown ? QStringLiteral("MAX") : QString::number(stored[i]));
            }
            QCOMPARE(after.value("openGl").toBool(), false);
            // The index of the chosen export type, set to 3 above.
            QCOMPARE(after.value("dType").toInt(), 3);
            // The row never touches this box, so the value loaded from the store has to survive
            // the save.
            QCOMPARE(after.value("autoPlot").toBool(), true);
            QCOMPARE(openGLOff.count(), 1);
            // The signal carries the negated choice: the OpenGL box is unchecked, so "off" is
            // true.
            QCOMPARE(openGLOff.first().first().toBool(), true);
        }
    }

    void openGLOffFollowsTheStoredChoice()
    {
        VSettings w;
        QSignalSpy openGLOff(&w, &VSettings::openGLOff);
        child<QCheckBox>(w, "cb_opengl")->setChecked(true);
        // No number has been typed, so the stored defaults pass the check and only the general
        // plot settings change.
        QVERIFY(w.savePlotSettings());
        child<QCheckBox>(w, "cb_opengl")->setChecked(false);
        QVERIFY(w.savePlotSettings());
        QCOMPARE(openGLOff.count(), 2);
        QCOMPARE(openGLOff.at(0).first().toBool(), false);
        QCOMPARE(openGLOff.at(1).first().toBool(), true);
    }

    void loadShowsStoredPlotValuesAsPlaceholders()
    {
        // Chosen to differ from the defaults, apart from the stop of -1 that has to show as MAX,
        // so a window showing defaults would be caught.
        store().plotSettings({{"bIter", 5}, {"eIter", -1}, {"nchain", 2}, {"width", 640}, {"height", 480},
                              {"dType", 2}, {"openGl", true}, {"autoPlot", false}});
        VSettings w;
        const QStringList expected = {"5", "MAX", "2", "640", "480"};
        for (int i = 0; i < kPlotFields.size(); ++i) {
            // The text stays empty on loading, because text in a plot field means a new value to
            // be saved.
            QCOMPARE(child<QLineEdit>(w, kPlotFields[i])->text(), QString());
            QCOMPARE(child<QLineEdit>(w, kPlotFields[i])->placeholderText(), expected[i]);
        }
        QCOMPARE(child<QComboBox>(w, "cb_type")->currentIndex(), 2);
        QVERIFY(child<QCheckBox>(w, "cb_opengl")->isChecked());
        QVERIFY(!child<QCheckBox>(w, "cb_auto")->isChecked());
    }

    // Pins the order inside Apply. Engine, fonts, command set and editor options are stored first,
    // then the plot page is checked. A refusal there ends the call before the layout, the Mplus
    // path and the broadcast, so the store is partly updated while the controller's cache stays
    // old.
    void rejectedPlotValueStoresTheRestButNotLayoutAndMplus()
    {
        VSettings w;
        QSignalSpy applied(&ctl(), &CSettings::did_apply);
        // The path field counts only under Custom; for the other two choices the engine path comes
        // from the controller.
        child<QRadioButton>(w, "customButton")->setChecked(true);
        child<QLineEdit>(w, "le_ToolName")->setText("/opt/zarvo/engine");
        // Contains the same keyword that is set on the next line. Otherwise the store's getter
        // would put the keyword in front and the list read back would differ.
        child<WListEditor>(w, "lw_ToolParams")->values({"--threads", "$CMD"});
        child<QLineEdit>(w, "leCommandsFileKeyword")->setText("$CMD");
        child<QSpinBox>(w, "spbSyntaxEditorFontSize")->setValue(15);
        child<QSpinBox>(w, "spbSyntaxEditorOutLogFontSize")->setValue(13);
        child<QTextEdit>(w, "teSyntaxEditorDefaultContent")->setPlainText("DATA: x.dat;\nMODEL: y ~ x;");
        child<QCheckBox>(w, "chkAdvanceHighlight")->setChecked(true);
        child<QRadioButton>(w, "radioButton_Vert")->setChecked(true);
        child<QLineEdit>(w, "mplusPath")->setText("/opt/mplus/mplus");
        QVERIFY(child<QCheckBox>(w, "cb_reopenDocuments")->isChecked()); // on by default
        QVERIFY(child<QCheckBox>(w, "chkShowLineNumbers")->isChecked()); // on by default
        child<QCheckBox>(w, "chkShowLineNumbers")->setChecked(false);
        child<QCheckBox>(w, "cb_reopenDocuments")->setChecked(false);
        child<QCheckBox>(w, "cb_auto")->setChecked(false);
        // The single invalid entry: "abc" is refused as non-numeric and holds up whatever Apply
        // handles after the plot check.
        child<QLineEdit>(w, "le_begin")->setText("abc");

        DialogScript script;
        script.press(QMessageBox::Ok);
        QVERIFY(!w.on_pb_Apply_clicked());
        QCOMPARE(script.seen.size(), 1);

        QCOMPARE(store().commandLineToolName(), QStringLiteral("/opt/zarvo/engine"));
        QCOMPARE(store().commandLineToolParams(), (QStringList{"--threads", "$CMD"}));
        QCOMPARE(store().commandsFileKeyword(), QStringLiteral("$CMD"));
        QCOMPARE(store().syntaxEditorFont().value(1), QStringLiteral("15"));
        QCOMPARE(store().syntaxEditorFont().value(0), child<QFontComboBox>(w, "cmbSyntaxEditorFontName")->currentText());
        QCOMPARE(store().syntaxEditorOutLogFont().value(1), QStringLiteral("13"));
        QCOMPARE(store().defaultCommandSet(false), QStringLiteral("DATA: x.dat;\nMODEL: y ~ x;"));
        // The check box asks for minimal highlighting while the store keeps the opposite, so
        // checked is stored as false.
        QVERIFY(!store().advance_highlight());
        QVERIFY(!store().showLineNumbers());
        QVERIFY(!store().verticalLayout());
        QCOMPARE(store().mplusToolName(), QString());
        // The automatic plot box was cleared as well, but the plot page stores nothing once one of
        // its numbers is refused.
        QVERIFY(store().plotSettings().value("autoPlot").toBool());
        QCOMPARE(applied.count(), 0);
        QCOMPARE(ctl()._defaultCommandSet, store().defaultCommandSetDefault()); // no broadcast, no reload

        // Put right, the same Apply now stores the rest and broadcasts once.
        child<QLineEdit>(w, "le_begin")->setText("20");
        QVERIFY(w.on_pb_Apply_clicked());
        // Still the one message from the first attempt; the second Apply must not open another.
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(store().verticalLayout());
        QCOMPARE(store().mplusToolName(), QStringLiteral("/opt/mplus/mplus"));
        QVERIFY(!store().reopenDocuments());
        QCOMPARE(store().plotSettings().value("bIter").toInt(), 20);
        QVERIFY(!store().plotSettings().value("autoPlot").toBool());
        QCOMPARE(applied.count(), 1);
        // The cache catches up only now, since the controller reloads from the store when the
        // broadcast goes out.
        QCOMPARE(ctl()._defaultCommandSet, QStringLiteral("DATA: x.dat;\nMODEL: y ~ x;"));
        QCOMPARE(ctl()._syntaxEditorFont.pointSize(), 15);
        QCOMPARE(ctl()._outLogFont.pointSize(), 13);
    }

    void okClosesOnlyAfterASuccessfulApply()
    {
        VSettings w;
        // The window must really be visible, or the check that a refused OK leaves it open would
        // mean nothing.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        child<QLineEdit>(w, "le_width")->setText("0");
        DialogScript script;
        script.press(QMessageBox::Ok);
        QVERIFY(!w.on_pb_OK_clicked());
        QVERIFY(w.isVisible());
        // The refusal emptied the field, so the new value is typed into an empty one.
        child<QLineEdit>(w, "le_width")->setText("1200");
        QVERIFY(w.on_pb_OK_clicked());
        QVERIFY(!w.isVisible());
        QCOMPARE(store().plotSettings().value("width").toInt(), 1200);
        // Only hidden: showing it again finds the plot field emptied and the new value as placeholder.
        w.show();
        QCOMPARE(child<QLineEdit>(w, "le_width")->placeholderText(), QStringLiteral("1200"));
    }

    void engineButtonsOnLoad_data()
    {
        QTest::addColumn<QString>("stored"); // "default", "preview" or a path
        QTest::addColumn<bool>("defaultExists");
        QTest::addColumn<bool>("previewExists");
        QTest::addColumn<QString>("checked");
        // The files are present in different combinations so that the enabled state is seen to
        // follow the files, and the checked button the stored path.
        QTest::newRow("default engine stored") << "default" << true << true << "baseButton";
        QTest::newRow("preview engine stored") << "preview" << false << true << "previewButton";
        // With neither engine file present, Stable and Beta are disabled and a path that belongs
        // to neither selects Custom.
        QTest::newRow("other path, no engines") << "/opt/zarvo/engine" << false << false << "customButton";
        // Nothing stored is the engine beside the studio.
        QTest::newRow("nothing stored, default exists") << "" << true << false << "baseButton";
    }
    void engineButtonsOnLoad()
    {
        QFETCH(QString, stored);
        QFETCH(bool, defaultExists);
        QFETCH(bool, previewExists);
        QFETCH(QString, checked);
        if (defaultExists)
            makeEngine("zarvo");
        if (previewExists)
            makeEngine("zarvo-beta");
        // The words stand in for paths that depend on where the test program lies, so the
        // controller has to supply them.
        const QString path = stored == "default"   ? ctl().commandLineToolDefault()
                             : stored == "preview" ? ctl().commandLineToolPreview()
                                                   : stored;
        store().commandLineToolName(path);
        VSettings w;
        QCOMPARE(child<QRadioButton>(w, "baseButton")->isEnabled(), defaultExists);
        QCOMPARE(child<QRadioButton>(w, "previewButton")->isEnabled(), previewExists);
        for (const char* b : {"baseButton", "previewButton", "customButton"})
            QCOMPARE(child<QRadioButton>(w, b)->isChecked(), checked == QLatin1String(b));
        // Path field, Open and Reset can be used only under Custom. For the other two choices the
        // field is empty as well, although an engine path may be stored.
        const bool custom = checked == "customButton";
        for (const char* c : {"le_ToolName", "tb_Open", "tb_Reset"})
            QCOMPARE(child<QWidget>(w, c)->isEnabled(), custom);
        QCOMPARE(child<QLineEdit>(w, "le_ToolName")->text(), custom ? path : QString());
    }

    void stableEmptiesThePathAndCustomShowsTheStoredOne()
    {
        makeEngine("zarvo");
        makeEngine("zarvo-beta");
        store().commandLineToolName("/opt/zarvo/engine");
        VSettings w;
        auto* path = child<QLineEdit>(w, "le_ToolName");
        QCOMPARE(path->text(), QStringLiteral("/opt/zarvo/engine"));

        // click() acts like the user's click and emits clicked(); setChecked() would emit only
        // toggled(). It does nothing on a disabled button, which is why both engine files were
        // created first.
        child<QRadioButton>(w, "baseButton")->click();
        QCOMPARE(path->text(), QString());
        QVERIFY(!path->isEnabled());
        QVERIFY(!child<QToolButton>(w, "tb_Open")->isEnabled());
        QVERIFY(!child<QToolButton>(w, "tb_Reset")->isEnabled());
        QVERIFY(w.on_pb_Apply_clicked());
        // The empty path field is not what gets stored: Apply takes the engine from the selected
        // button.
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolDefault());
        // Stored by its place beside the studio, not by this installation's path.
        QCOMPARE(ctl().engineChoice(), QStringLiteral("beside the studio"));

        child<QRadioButton>(w, "previewButton")->click();
        QVERIFY(w.on_pb_Apply_clicked());
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolPreview());
        QCOMPARE(ctl().engineChoice(), QStringLiteral("preview beside the studio"));

        child<QRadioButton>(w, "customButton")->click();
        QVERIFY(path->isEnabled());
        // Not the /opt path the window opened with, because the last Apply replaced it with the
        // preview engine.
        QCOMPARE(path->text(), ctl().commandLineToolPreview()); // the stored engine path
    }

    void executablePickers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        // A path containing a space is taken as it is, without quoting or splitting.
        QTest::newRow("engine chosen") << "tb_Open" << "le_ToolName" << "/usr/bin/zarvo x" << "/usr/bin/zarvo x";
        // An empty name is what a cancelled file dialog returns. The field keeps its old path, and
        // a blank name is treated the same way.
        QTest::newRow("engine cancelled") << "tb_Open" << "le_ToolName" << "" << "/opt/old";
        QTest::newRow("engine blank") << "tb_Open" << "le_ToolName" << "   " << "/opt/old";
        QTest::newRow("mplus chosen") << "tb_mplusPathOpen" << "mplusPath" << "/opt/mplus/mplus" << "/opt/mplus/mplus";
        QTest::newRow("mplus cancelled") << "tb_mplusPathOpen" << "mplusPath" << "" << "/opt/old";
    }
    void executablePickers()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        // Being neither the default nor the preview path, this selects Custom and so enables the
        // Open button; a click on a disabled button would open no dialog.
        store().commandLineToolName("/opt/old");
        store().mplusToolName("/opt/old");
        VSettings w;
        DialogScript script;
        // Queued before the click, which returns only after the file dialog has been answered.
        script.chooseFile(chosen);
        child<QToolButton>(w, button)->click();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.last().kind, QStringLiteral("open"));
        QCOMPARE(script.last().title, QStringLiteral("Select File"));
        // The dialog starts in /home, not in the folder of the path currently shown.
        QCOMPARE(script.last().dir, QStringLiteral("/home"));
        QCOMPARE(script.last().filter, QStringLiteral("Application (*)"));
        QCOMPARE(child<QLineEdit>(w, field)->text(), shown);
        // Nothing is stored before Apply.
        QCOMPARE(store().commandLineToolName(), QStringLiteral("/opt/old"));
        QCOMPARE(store().mplusToolName(), QStringLiteral("/opt/old"));
    }

    void resetWithDefaultEngine()
    {
        makeEngine("zarvo");
        // A custom path is needed for the Reset button to be enabled at all.
        store().commandLineToolName("/opt/zarvo/engine");
        VSettings w;
        QSignalSpy failed(&ctl(), &CSettings::notifyZarvoCheckFailed);
        child<QToolButton>(w, "tb_Reset")->click();
        // Reset takes effect at once, without Apply: the controller already has the default engine
        // and the field shows its path.
        QCOMPARE(ctl().commandLineToolName(), ctl().commandLineToolDefault());
        QCOMPARE(child<QLineEdit>(w, "le_ToolName")->text(), ctl().commandLineToolDefault());
        QCOMPARE(failed.count(), 0);
    }

    // Without an engine beside the studio the button changes nothing in the store and reports a
    // failed check. This differs from the controller's resetCommandLineTool(), which switches to
    // the default path even when no file is there.
    void resetWithoutDefaultEngine()
    {
        store().commandLineToolName("/opt/zarvo/engine");
        VSettings w;
        DialogScript script;
        script.chooseFile("/tmp/picked");
        child<QToolButton>(w, "tb_Open")->click();
        QCOMPARE(child<QLineEdit>(w, "le_ToolName")->text(), QStringLiteral("/tmp/picked"));
        QSignalSpy failed(&ctl(), &CSettings::notifyZarvoCheckFailed);
        child<QToolButton>(w, "tb_Reset")->click();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(store().commandLineToolName(), QStringLiteral("/opt/zarvo/engine"));
        // The unsaved choice "/tmp/picked" is dropped and the field returns to the stored path.
        QCOMPARE(child<QLineEdit>(w, "le_ToolName")->text(), QStringLiteral("/opt/zarvo/engine"));
    }

    // Takes a snapshot of the loaded window, edits controls on its pages, cancels, and expects the
    // snapshot back. The stored values are mostly not the defaults, so a Cancel that merely
    // restored defaults would fail.
    void cancelRestoresEveryControl()
    {
        // Enables the Stable button; without the file, the click below would do nothing.
        makeEngine("zarvo");
        store().commandLineToolName("/opt/zarvo/engine");
        store().commandLineToolParams({"--threads", "$COMMANDS"});
        store().commandsFileKeyword("$COMMANDS");
        store().plotSettings({{"bIter", 5}, {"eIter", 700}, {"nchain", -1}, {"width", 640}, {"height", 480},
                              {"dType", 2}, {"openGl", true}, {"autoPlot", false}});
        store().verticalLayout(true);
        store().mplusToolName("/opt/mplus/mplus");
        store().advance_highlight(false);
        store().syntaxEditorFont({QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), "14"});
        store().defaultCommandSet(QStringLiteral("DATA: a;\n"));
        // The window's previews take their fonts from the controller's cache, so the cache has to
        // be refreshed before the window is built.
        emit ctl().do_apply();

        VSettings w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto original = snapshot(w);
        // Guards against a snapshot that found hardly any controls and would therefore compare
        // equal whatever happened.
        QVERIFY(original.size() > 40);

        child<QRadioButton>(w, "baseButton")->click();
        child<WListEditor>(w, "lw_ToolParams")->on_tbInsert_clicked();
        child<QLineEdit>(w, "leCommandsFileKeyword")->setText("$X");
        for (const QString& f : kPlotFields)
            child<QLineEdit>(w, f)->setText("7");
        child<QCheckBox>(w, "cb_auto")->setChecked(true);
        child<QCheckBox>(w, "cb_opengl")->setChecked(false);
        child<QComboBox>(w, "cb_type")->setCurrentIndex(0);
        for (const char* name : {"cmbApplicationFontName", "cmbSyntaxEditorFontName", "cmbSyntaxEditorOutLogFontName"}) {
            auto* combo = child<QFontComboBox>(w, name);
            combo->setCurrentFont(QFont(otherFamily(combo->currentText())));
        }
        for (const char* name : {"spbApplicationFontSize", "spbSyntaxEditorFontSize", "spbSyntaxEditorOutLogFontSize"})
            child<QSpinBox>(w, name)->setValue(31);
        child<QTextEdit>(w, "teSyntaxEditorDefaultContent")->setPlainText("changed");
        // The store has advanced highlighting off, so the box was loaded as checked and unchecking
        // it is a real edit.
        child<QCheckBox>(w, "chkAdvanceHighlight")->setChecked(false);
        child<QRadioButton>(w, "radioButton_Horz")->setChecked(true);
        child<QLineEdit>(w, "mplusPath")->setText("/elsewhere");
        const auto edited = snapshot(w);
        // Makes sure the edits reached the controls; otherwise the comparison after Cancel would
        // pass without testing anything.
        QVERIFY(edited != original);

        QSignalSpy applied(&ctl(), &CSettings::did_apply);
        child<QPushButton>(w, "pb_Close")->click();
        QVERIFY(!w.isVisible());
        const auto restored = snapshot(w);
        // Compared key by key so that a failure names the control. The size check afterwards
        // catches entries that were not there before.
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            QVERIFY2(restored.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(restored.size(), original.size());
        // Cancel reloads the window only; with nothing stored there is nothing to broadcast.
        QCOMPARE(applied.count(), 0);
        QCOMPARE(store().commandLineToolName(), QStringLiteral("/opt/zarvo/engine"));
        QCOMPARE(store().plotSettings().value("dType").toInt(), 2);
    }

    void fontPreviewsFollowTheControls()
    {
        // The system's fixed font is a family the machine can resolve, so the preview and the
        // controller's cached font can be compared directly.
        store().syntaxEditorOutLogFont({QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), "11"});
        store().defaultCommandSet(QStringLiteral("DATA: d;\r\nMODEL: m;\r\n"));
        emit ctl().do_apply();
        VSettings w;
        auto* editor = child<QTextEdit>(w, "teSyntaxEditorDefaultContent");
        auto* example = child<QPlainTextEdit>(w, "teSyntaxEditorOutLogFontExample");
        QCOMPARE(editor->font(), ctl()._syntaxEditorFont);
        // The stored CRLF line ends turn into single line feeds once the text is in the editor.
        QCOMPARE(editor->toPlainText(), QStringLiteral("DATA: d;\nMODEL: m;\n"));
        QCOMPARE(example->font(), ctl()._outLogFont);
        QVERIFY(!w.outputExample().isEmpty());
        QCOMPARE(example->toPlainText(), w.outputExample());

        // The preview follows the control immediately, with no Apply in between.
        child<QSpinBox>(w, "spbSyntaxEditorFontSize")->setValue(17);
        QCOMPARE(editor->font().pointSize(), 17);
        auto* editorFamily = child<QFontComboBox>(w, "cmbSyntaxEditorFontName");
        editorFamily->setCurrentFont(QFont(otherFamily(editorFamily->currentText())));
        QCOMPARE(editor->font().family(), editorFamily->currentText());
        // Changing the family must not reset the size chosen just before, so the preview has to
        // combine both controls.
        QCOMPARE(editor->font().pointSize(), 17);

        child<QSpinBox>(w, "spbSyntaxEditorOutLogFontSize")->setValue(19);
        QCOMPARE(example->font().pointSize(), 19);
        auto* outputFamily = child<QFontComboBox>(w, "cmbSyntaxEditorOutLogFontName");
        outputFamily->setCurrentFont(QFont(otherFamily(outputFamily->currentText())));
        QCOMPARE(example->font().family(), outputFamily->currentText());
        QCOMPARE(editor->font().pointSize(), 17); // the other preview is left alone
    }

    void engineCheckFailureShowsTheEnginePage()
    {
        VSettings w;
        auto* tree = child<QTreeWidget>(w, "tw_Category");
        // Remembered because the failure switches the page without going through the tree.
        QTreeWidgetItem* selected = tree->currentItem();
        QVERIFY(!w.isVisible());
        // Called on a window that was never shown: the slot has to open it and bring the engine
        // page to the front.
        w.on_notifyZarvoCheckFailed();
        QVERIFY(w.isVisible());
        QCOMPARE(child<QStackedWidget>(w, "stackedSettings")->currentWidget()->objectName(),
                 QStringLiteral("pageZarvo"));
        // The selected row stays where it was, so after a failed check the tree and the visible
        // page may disagree.
        QCOMPARE(tree->currentItem(), selected);
    }
};

ZARVO_TEST_MAIN(TestVSettings)
#include "tst_vsettings.moc"
