/*
 * Lets the user edit a document's iteration range, chain count and picture size. The values in
 * force live in int members and show as placeholder text, while the line edits hold only newly
 * typed text, so an empty edit keeps its value. OK checks what was typed, copies it to the members
 * and emits needs_Render() on a change; Reset goes back to the stored settings. A member value of
 * -1 is how "max" is held.
 */
#include "plotsettings.h"
#include "ui_plotsettings.h"

#include "csettings.h"
#include "dialogs.h"

#include <QMessageBox>

namespace {

// Ignores case but needs the whole text: "MAX" matches, "max 5" does not.
bool isMax(const QString& text)
{
    return text.compare(QLatin1String("max"), Qt::CaseInsensitive) == 0;
}

QString placeholder(int value)
{
    return value == -1 ? QStringLiteral("MAX") : QString::number(value);
}

} // namespace

PlotSettings::PlotSettings(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PlotSettings>())
{
    ui->setupUi(this);
    readStored();
    setPlaceholders();
}

// Defined here, where Ui::PlotSettings is a complete type; the unique_ptr could not delete it from
// the header's forward declaration.
PlotSettings::~PlotSettings() = default;

void PlotSettings::readStored()
{
    // A key missing from the stored map leaves the member as it is, which in the constructor means
    // the header's initial value.
    const QVariantMap stored = Controllers::SettingsController.plotSettings();
    _bIter = stored.value(QStringLiteral("bIter"), _bIter).toInt();
    _eIter = stored.value(QStringLiteral("eIter"), _eIter).toInt();
    _nchain = stored.value(QStringLiteral("nchain"), _nchain).toInt();
    _width = stored.value(QStringLiteral("width"), _width).toInt();
    _height = stored.value(QStringLiteral("height"), _height).toInt();
}

void PlotSettings::setPlaceholders()
{
    ui->le_begin->setPlaceholderText(placeholder(_bIter));
    ui->le_end->setPlaceholderText(placeholder(_eIter));
    ui->le_nchain->setPlaceholderText(placeholder(_nchain));
    ui->le_width->setPlaceholderText(placeholder(_width));
    ui->le_height->setPlaceholderText(placeholder(_height));
}

void PlotSettings::clearEdits()
{
    for (QLineEdit* e : {ui->le_begin, ui->le_end, ui->le_nchain, ui->le_width, ui->le_height})
        e->clear();
}

void PlotSettings::showError(const QString& text, QLineEdit* field)
{
    QMessageBox box(this);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("Error!"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    Dialogs::exec(box);
    // Emptying the edit brings its placeholder, the value still in force, back into view.
    field->clear();
    field->setFocus();
}

// Checks everything before the first member is written, so a refused entry leaves all values as
// they were.
void PlotSettings::on_pb_OK_clicked()
{
    // Start, width and height: positive whole numbers only.
    for (QLineEdit* e : {ui->le_begin, ui->le_width, ui->le_height}) {
        const QString text = e->text();
        if (text.isEmpty())
            continue;
        bool ok = false;
        const int v = text.toInt(&ok, 10);
        if (!ok) {
            showError(isMax(text) ? QStringLiteral("Max is only allowed for number of chains and stop iteration!")
                                  : QStringLiteral("Non-numeric value given!"),
                      e);
            return;
        }
        // This also refuses a typed -1, so that "max" is the only way to enter that value here.
        if (v < 1) {
            showError(QStringLiteral("All values must be greater than zero."), e);
            return;
        }
    }
    // Stop and chains may also be "max".
    for (QLineEdit* e : {ui->le_end, ui->le_nchain}) {
        const QString text = e->text();
        if (text.isEmpty() || isMax(text))
            continue;
        bool ok = false;
        const int v = text.toInt(&ok, 10);
        if (!ok) {
            showError(QStringLiteral("Non-numeric value given!"), e);
            return;
        }
        if (v < 1) {
            showError(QStringLiteral("All values must be greater than zero."), e);
            return;
        }
    }

    // The range check needs both ends, so an end left empty is filled in from the value in force.
    // The text converts cleanly, as the loops above have checked it.
    const int start = ui->le_begin->text().isEmpty() ? _bIter : ui->le_begin->text().toInt();
    const QString stopText = ui->le_end->text().isEmpty()
                                 ? (_eIter == -1 ? QStringLiteral("max") : QString::number(_eIter))
                                 : ui->le_end->text();
    // An equal stop is refused too: start 500 with stop 500 fails, 501 passes. With "max" there is
    // nothing to compare.
    if (!isMax(stopText) && stopText.toInt() <= start) {
        showError(QStringLiteral("Start Iterations must be less than Stop Iterations."), ui->le_end);
        ui->le_begin->clear();
        ui->le_begin->setFocus();
        return;
    }

    struct Entry
    {
        QLineEdit* edit;
        int* field;
    };
    // Pairs each edit with the member it sets, so that one loop can apply them all.
    const Entry entries[] = {{ui->le_begin, &_bIter},
                             {ui->le_end, &_eIter},
                             {ui->le_nchain, &_nchain},
                             {ui->le_width, &_width},
                             {ui->le_height, &_height}};
    bool changed = false;
    for (const Entry& entry : entries) {
        const QString text = entry.edit->text();
        if (text.isEmpty())
            continue;
        const int v = isMax(text) ? -1 : text.toInt();
        // Typing the value already in force is no change and causes no new drawing.
        if (v != *entry.field) {
            *entry.field = v;
            changed = true;
        }
    }
    clearEdits();
    // Must follow the loop above, so that the placeholders show the new values.
    setPlaceholders();
    if (changed)
        emit needs_Render();
    close();
}

void PlotSettings::on_pb_Reset_clicked()
{
    readStored();
    clearEdits();
    setPlaceholders();
}

void PlotSettings::on_pb_Close_clicked()
{
    close();
}
