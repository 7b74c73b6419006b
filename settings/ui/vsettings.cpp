/*
 * Moves the user's preferences between a form and the settings controller in two passes:
 * loadSettings fills the controls, on_pb_Apply_clicked writes them back. Between the two, edits
 * live in the widgets, and the slots for fonts, categories and engine choice adjust what the
 * window displays. The plot page works differently: stored numbers appear as placeholders, and
 * savePlotSettings checks what was typed before merging it into the stored map. A rejected plot
 * value stops Apply, which in turn keeps OK from closing the window. Since closing hides the
 * window, Close reloads the controls first.
 */
#include "vsettings.h"

#include "csettings.h"
#include "dialogs.h"
#include "ui_vsettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>

namespace {

CSettings& controller()
{
    return Controllers::SettingsController;
}

// Compares the whole text without trimming, so "Max" and "MAX" match but "max " does not.
bool isMax(const QString& text)
{
    return text.compare(QLatin1String("max"), Qt::CaseInsensitive) == 0;
}

// A stop iteration or chain count of -1 means "all", which the placeholder shows as MAX.
QString unlimitedPlaceholder(int value)
{
    return value == -1 ? QStringLiteral("MAX") : QString::number(value);
}

// Stored type indexes run from 0 to 3; loadSettings uses this bound, so it has to grow with the
// entries of the type combo.
const int kSaveTypeCount = 4; // PDF, PNG, JPG, SVG

} // namespace

VSettings::VSettings(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VSettings>())
{
    // Must come first, since the ui pointers are unset before it. It also connects the
    // on_<object>_<signal> slots by name, which is why those have no connect call here; renaming a
    // widget or such a slot breaks the link silently.
    ui->setupUi(this);

    // The keys must equal the texts in the tree's first column, which
    // on_tw_Category_currentItemChanged looks up. Asking the stack for each index lets its pages
    // be reordered without touching this table.
    _categories.insert(QStringLiteral("Plot Settings"), ui->stackedSettings->indexOf(ui->pagePlot));
    _categories.insert(QStringLiteral("Computational Engine"), ui->stackedSettings->indexOf(ui->pageZarvo));
    _categories.insert(QStringLiteral("General Settings"), ui->stackedSettings->indexOf(ui->pageApplication));
    _categories.insert(QStringLiteral("Syntax Window"), ui->stackedSettings->indexOf(ui->pageSyntaxFont));
    _categories.insert(QStringLiteral("Output Window"), ui->stackedSettings->indexOf(ui->pageSyntaxOutLogFont));
    _categories.insert(QStringLiteral("Misc Settings"), ui->stackedSettings->indexOf(ui->pageMisc));
    ui->tw_Category->expandAll();
    // The tree takes the keyboard first; without a current item its first focus would
    // jump to the first category and away from the page the window opens on.
    const auto opening = ui->tw_Category->findItems(QStringLiteral("Syntax Window"), Qt::MatchExactly);
    if (!opening.isEmpty())
        ui->tw_Category->setCurrentItem(opening.first());
    // Set explicitly as well, so the opening page does not depend on the tree having a matching
    // item.
    ui->stackedSettings->setCurrentWidget(ui->pageSyntaxFont);

    connect(ui->cmbSyntaxEditorFontName, &QFontComboBox::currentFontChanged, this,
            &VSettings::setSyntaxEditorExampleFont);
    connect(ui->spbSyntaxEditorFontSize, &QSpinBox::valueChanged, this, &VSettings::setSyntaxEditorExampleFont);
    connect(ui->cmbSyntaxEditorOutLogFontName, &QFontComboBox::currentFontChanged, this,
            &VSettings::setSyntaxEditorExampleOutLogFont);
    connect(ui->spbSyntaxEditorOutLogFontSize, &QSpinBox::valueChanged, this,
            &VSettings::setSyntaxEditorExampleOutLogFont);

    // Comes last because it needs the finished form.
    loadSettings();
}

// Defined here because the unique_ptr can delete Ui::VSettings only where that type is complete;
// the header merely forward-declares it.
VSettings::~VSettings() = default;

// Runs at construction and again on each Close, so every step has to bear repetition.
void VSettings::loadSettings()
{
    CSettings& ctl = controller();

    // Engine choice: a missing engine cannot be chosen.
    ui->baseButton->setEnabled(ctl.isCommandLineToolDefaultExists());
    ui->previewButton->setEnabled(ctl.isCommandLineToolPreviewExists());
    if (ctl.isCommandLineToolDefault())
        ui->baseButton->setChecked(true);
    else if (ctl.isCommandLineToolPreview())
        ui->previewButton->setChecked(true);
    else
        ui->customButton->setChecked(true);
    // Called directly because toggled fires only on a change. If the custom button was already
    // checked, a reload would otherwise leave an abandoned path in the field.
    customToggle(ui->customButton->isChecked());
    // Without the unique flag each reload would add another connection, and one click would run
    // the slot several times.
    connect(ui->customButton, &QRadioButton::toggled, this, &VSettings::customToggle, Qt::UniqueConnection);

    ui->lw_ToolParams->values(ctl.commandLineToolParams());
    ui->leCommandsFileKeyword->setText(ctl.commandsFileKeyword());

    // Plot page: the stored values only as placeholders, so that an empty field means "keep".
    const QVariantMap plot = ctl.plotSettings();
    // A placeholder shows only while its field is empty, so leftover text has to go first.
    for (QLineEdit* edit : {ui->le_begin, ui->le_end, ui->le_nchain, ui->le_width, ui->le_height})
        edit->clear();
    ui->le_begin->setPlaceholderText(plot.value(QStringLiteral("bIter")).toString());
    ui->le_width->setPlaceholderText(plot.value(QStringLiteral("width")).toString());
    ui->le_height->setPlaceholderText(plot.value(QStringLiteral("height")).toString());
    ui->cb_opengl->setChecked(plot.value(QStringLiteral("openGl")).toBool());
    ui->cb_auto->setChecked(plot.value(QStringLiteral("autoPlot")).toBool());
    // A stored type outside the list would leave the combo without a choice, and Apply
    // would then store that non-type; fall back to the first type.
    const int saveType = plot.value(QStringLiteral("dType")).toInt();
    ui->cb_type->setCurrentIndex(saveType >= 0 && saveType < kSaveTypeCount ? saveType : 0);
    ui->le_nchain->setPlaceholderText(unlimitedPlaceholder(plot.value(QStringLiteral("nchain")).toInt()));
    ui->le_end->setPlaceholderText(unlimitedPlaceholder(plot.value(QStringLiteral("eIter")).toInt()));

    // Read from the running application, not from the controller, so the controls show the font in
    // use.
    const QFont applicationFont = QApplication::font();
    ui->cmbApplicationFontName->setCurrentFont(applicationFont);
    ui->spbApplicationFontSize->setValue(applicationFont.pointSize());

    const QFont editorFont = ctl._syntaxEditorFont;
    ui->cmbSyntaxEditorFontName->setCurrentFont(editorFont);
    ui->spbSyntaxEditorFontSize->setValue(editorFont.pointSize());
    // Changing the family and size controls above already triggers the example slot, at first with
    // the new family and the old size. This sets the complete stored font at the end.
    ui->teSyntaxEditorDefaultContent->setFont(editorFont);
    ui->teSyntaxEditorDefaultContent->setPlainText(ctl._defaultCommandSet);
    // The box is the inverse of the setting: checked means advance_highlight is off. Apply negates
    // it again, so the two places must change together.
    ui->chkAdvanceHighlight->setChecked(!ctl.advance_highlight());
    ui->chkShowLineNumbers->setChecked(ctl.showLineNumbers());

    const QFont outputFont = ctl._outLogFont;
    ui->cmbSyntaxEditorOutLogFontName->setCurrentFont(outputFont);
    ui->spbSyntaxEditorOutLogFontSize->setValue(outputFont.pointSize());
    ui->teSyntaxEditorOutLogFontExample->setFont(outputFont);
    ui->teSyntaxEditorOutLogFontExample->setPlainText(outputExample());

    if (ctl.verticalLayout())
        ui->radioButton_Vert->setChecked(true);
    else
        ui->radioButton_Horz->setChecked(true);
    ui->mplusPath->setText(ctl.mplusToolName());
    ui->cb_reopenDocuments->setChecked(ctl.reopenDocuments());
    ui->cb_saveBeforeRun->setChecked(ctl.saveBeforeRun());
}

bool VSettings::on_pb_Apply_clicked()
{
    CSettings& ctl = controller();

    // The path field is read only for the custom engine, because customToggle empties it for the
    // other two.
    if (ui->baseButton->isChecked())
        ctl.commandLineToolName(ctl.commandLineToolDefault());
    else if (ui->previewButton->isChecked())
        ctl.commandLineToolName(ctl.commandLineToolPreview());
    else
        ctl.commandLineToolName(ui->le_ToolName->text());

    ctl.commandLineToolParams(ui->lw_ToolParams->values());
    ctl.commandsFileKeyword(ui->leCommandsFileKeyword->text());

    ctl.applicationFont(ui->cmbApplicationFontName->currentText(), ui->spbApplicationFontSize->value());
    ctl.syntaxEditorFont(ui->cmbSyntaxEditorFontName->currentText(), ui->spbSyntaxEditorFontSize->value());
    ctl.syntaxEditorOutLogFont(ui->cmbSyntaxEditorOutLogFontName->currentText(),
                               ui->spbSyntaxEditorOutLogFontSize->value());

    ctl.defaultCommandSet(ui->teSyntaxEditorDefaultContent->toPlainText());
    ctl.advance_highlight(!ui->chkAdvanceHighlight->isChecked());
    ctl.showLineNumbers(ui->chkShowLineNumbers->isChecked());

    // Everything above stays stored even when the plot page is rejected; the rest waits
    // until the plot values are put right.
    if (!savePlotSettings())
        return false;
    ctl.verticalLayout(ui->radioButton_Vert->isChecked());
    ctl.mplusToolName(ui->mplusPath->text());
    ctl.reopenDocuments(ui->cb_reopenDocuments->isChecked());
    ctl.saveBeforeRun(ui->cb_saveBeforeRun->isChecked());
    // Sent after the last setter, so that receivers find all the new values in place. A rejected
    // plot page returns earlier and sends nothing.
    emit ctl.do_apply();
    return true;
}

bool VSettings::on_pb_OK_clicked()
{
    const bool applied = on_pb_Apply_clicked();
    if (applied)
        close();
    return applied;
}

// Reloading discards abandoned edits, which would otherwise still be there when the hidden window
// is shown again.
void VSettings::on_pb_Close_clicked()
{
    loadSettings();
    close();
}

// The page is switched before the box opens, so that the user sees the fields the message is
// about.
void VSettings::plotError(const QString& text)
{
    ui->stackedSettings->setCurrentWidget(ui->pagePlot);
    QMessageBox box(QMessageBox::NoIcon, tr("Error!"), text, QMessageBox::Ok, this, Qt::Sheet);
    Dialogs::exec(box);
}

// Works on a copy of the stored map and hands it back only at the end, so an early return leaves
// the stored plot settings untouched. The order is: check each field, check start against stop,
// then merge.
bool VSettings::savePlotSettings()
{
    QVariantMap plot = controller().plotSettings();
    const QString nonNumeric = tr("Default Plot Settings Error\nNon-numeric value given!");
    const QString notPositive = tr("Default Plot Settings Error\nAll values must be greater than zero.");

    for (QLineEdit* edit : {ui->le_begin, ui->le_width, ui->le_height}) {
        const QString text = edit->text();
        if (text.isEmpty())
            continue;
        bool ok = false;
        // Text such as "2.5", or a number too large for an int, leaves ok false and gets the
        // non-numeric message.
        const int value = text.toInt(&ok, 10);
        if (!ok) {
            plotError(isMax(text)
                          ? tr("Default Plot Settings Error\nMax is only allowed for numberof chains and stop iteration!")
                          : nonNumeric);
        } else if (value < 1) {
            plotError(notPositive);
        } else {
            // A good value skips the clean-up below, which therefore runs only after an error box.
            continue;
        }
        edit->clear();
        edit->setFocus(Qt::OtherFocusReason);
        return false;
    }

    for (QLineEdit* edit : {ui->le_end, ui->le_nchain}) {
        const QString text = edit->text();
        if (text.isEmpty() || isMax(text))
            continue;
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        if (!ok) {
            plotError(nonNumeric);
            edit->clear();
            edit->setFocus(Qt::OtherFocusReason);
            return false;
        }
        // A typed -1 is rejected here too; the unlimited setting is entered as "max".
        if (value < 1) {
            plotError(notPositive);
            edit->clear();
            return false;
        }
    }

    // The order check uses the values that would be in force, typed or else stored. With a stored
    // start of 1000 and stop of 5000, typing just 800 as the stop compares 1000 with 800 and is
    // rejected. A stored stop of -1 becomes "max", which skips the comparison.
    const int storedStop = plot.value(QStringLiteral("eIter")).toInt();
    const QString start =
        ui->le_begin->text().isEmpty() ? plot.value(QStringLiteral("bIter")).toString() : ui->le_begin->text();
    const QString stop = !ui->le_end->text().isEmpty() ? ui->le_end->text()
                         : storedStop == -1           ? QStringLiteral("max")
                                                      : QString::number(storedStop);
    // Equal values are rejected as well. Both fields are cleared because either one may be the
    // mistake, and the stored pair shows again as placeholders.
    if (!isMax(stop) && start.toInt() >= stop.toInt()) {
        plotError(tr("Start Iterations must be less than Stop Iterations."));
        ui->le_begin->clear();
        ui->le_end->clear();
        ui->le_begin->setFocus(Qt::OtherFocusReason);
        return false;
    }

    // Ties an input to its key in the plot map; maxAllowed governs both how the text is read and
    // how the placeholder is written.
    struct Field
    {
        QLineEdit* edit;
        const char* key;
        bool maxAllowed;
    };
    const Field fields[] = {{ui->le_begin, "bIter", false},
                            {ui->le_end, "eIter", true},
                            {ui->le_nchain, "nchain", true},
                            {ui->le_width, "width", false},
                            {ui->le_height, "height", false}};
    for (const Field& field : fields) {
        const QString text = field.edit->text();
        // The text was copied first; emptying the field lets the placeholder show the value now in
        // force.
        field.edit->clear();
        if (text.isEmpty())
            continue;
        // Earlier loops have already accepted the text, so the conversion needs no check. "max" as
        // chain count becomes -1 and is shown as MAX; "4" becomes 4.
        const int value = field.maxAllowed && isMax(text) ? -1 : text.toInt();
        const QString key = QString::fromLatin1(field.key);
        if (plot.value(key).toInt() == value && plot.contains(key))
            continue;
        plot.insert(key, value);
        field.edit->setPlaceholderText(field.maxAllowed ? unlimitedPlaceholder(value) : QString::number(value));
    }

    plot.insert(QStringLiteral("openGl"), ui->cb_opengl->isChecked());
    plot.insert(QStringLiteral("autoPlot"), ui->cb_auto->isChecked());
    plot.insert(QStringLiteral("dType"), ui->cb_type->currentIndex());
    controller().plotSettings(plot);

    // Read back from the controller instead of the check box, so the signal reports what is
    // actually held. It is negated because the signal says "off".
    emit openGLOff(!controller().plotSettings(QStringLiteral("openGl")).toBool());
    return true;
}

// Choosing the custom engine shows the stored path, not one typed before switching away; the other
// choices empty and lock the field.
void VSettings::customToggle(bool custom)
{
    ui->le_ToolName->setEnabled(custom);
    ui->tb_Open->setEnabled(custom);
    ui->tb_Reset->setEnabled(custom);
    if (custom)
        ui->le_ToolName->setText(controller().commandLineToolName());
    else
        ui->le_ToolName->clear();
}

// The current item can be null, for instance when the tree is emptied. A text without an entry in
// the table leaves the page as it is.
void VSettings::on_tw_Category_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* /*previous*/)
{
    if (!current)
        return;
    const auto page = _categories.constFind(current->text(0));
    if (page != _categories.cend())
        ui->stackedSettings->setCurrentIndex(page.value());
}

// Runs for a change of family or size and builds the font from both; if the conversion fails, the
// example keeps its previous font.
void VSettings::setSyntaxEditorExampleFont()
{
    bool ok = false;
    const QFont font = controller().stringList2Font(
        {ui->cmbSyntaxEditorFontName->currentText(), QString::number(ui->spbSyntaxEditorFontSize->value())}, ok);
    if (ok)
        ui->teSyntaxEditorDefaultContent->setFont(font);
}

void VSettings::setSyntaxEditorExampleOutLogFont()
{
    bool ok = false;
    const QFont font = controller().stringList2Font({ui->cmbSyntaxEditorOutLogFontName->currentText(),
                                                     QString::number(ui->spbSyntaxEditorOutLogFontSize->value())},
                                                    ok);
    if (ok)
        ui->teSyntaxEditorOutLogFontExample->setFont(font);
}

// The sample is read from the application's Qt resources; if it cannot be opened, the example is
// simply empty.
QString VSettings::outputExample() const
{
    QFile file(QStringLiteral(":/strings/sOutputExample"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A blank result leaves the field alone. The chosen path goes only into the field and is stored by
// Apply.
void VSettings::on_tb_Open_clicked()
{
    const QString path =
        Dialogs::getOpenFileName(this, tr("Select File"), QStringLiteral("/home"), tr("Application (*)"));
    if (!path.trimmed().isEmpty())
        ui->le_ToolName->setText(path);
}

void VSettings::on_tb_mplusPathOpen_clicked()
{
    const QString path =
        Dialogs::getOpenFileName(this, tr("Select File"), QStringLiteral("/home"), tr("Application (*)"));
    if (!path.trimmed().isEmpty())
        ui->mplusPath->setText(path);
}

void VSettings::on_tb_Reset_clicked()
{
    // Stores the default engine when it exists; otherwise the stored path stays as it was.
    controller().checkCommandLineTool(true);
    // Read back from the controller, so the field shows the retained path when there was no
    // default to store.
    ui->le_ToolName->setText(controller().commandLineToolName());
}

// showNormal also restores a minimised window; raising and activating then bring it in front of
// the others. Only the page changes, not the tree's current item.
void VSettings::on_notifyZarvoCheckFailed()
{
    showNormal();
    raise();
    activateWindow();
    ui->stackedSettings->setCurrentWidget(ui->pageZarvo);
}

void VSettings::closeEvent(QCloseEvent* event)
{
    // Only hidden: the window is kept for the next showing.
    event->accept();
}
