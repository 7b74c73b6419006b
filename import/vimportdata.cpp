/*
 * Shows a loaded import table and collects the choices for writing it out as a data file.
 * Delimiter, decimal mark, quote or header changes go through layoutChanged() to the controller,
 * and an accepted layout refreshes the missing code and the preview. The variables table edits the
 * controller's own model directly, so those edits need no copying back. accept() passes on the
 * missing code, checks the path and has the controller write; the dialog closes as accepted only
 * when that write succeeds.
 */
#include "vimportdata.h"

#include "cimportdata.h"
#include "dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The kind column edits through a list of the kinds.
class KindDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The row chosen here is stored as the kind's integer by the two methods below, so
    // variableKindNames() has to list the names in the order of the kinds' values.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        box->addItems(variableKindNames());
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<QComboBox*>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentIndex());
    }
};

// Shows a modal box as a sheet and returns the button pressed. The constructor used here requires
// an icon argument; the next call takes the icon away again.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    return QMessageBox::StandardButton(Dialogs::exec(box));
}

// Entry i belongs to item i of the delimiter box: index 2 is "Tab" and '\t'. An entry added or
// moved here needs the same change in the constructor's item list, because both showLayout() and
// layoutChanged() translate by position.
const char delimiters[] = {',', ';', '\t', ' ', '|'};

} // namespace

// Builds the widgets, then fills them from the controller, and only then connects the layout
// controls. The controller is kept by reference and must outlive the dialog.
VImportData::VImportData(CImportData& controller, const QString& dataPath, bool canUseCurrent, QWidget* parent)
    : QDialog(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("VImportData"));
    setWindowTitle(QStringLiteral("Import Data"));
    resize(980, 720);
    auto* layout = new QVBoxLayout(this);

    _summary = new QLabel(this);
    layout->addWidget(_summary);

    _layoutGroup = new QGroupBox(QStringLiteral("Text layout"), this);
    auto* row = new QHBoxLayout(_layoutGroup);
    _delimiter = new QComboBox(_layoutGroup);
    _delimiter->setObjectName(QStringLiteral("cbDelimiter"));
    _delimiter->addItems({QStringLiteral("Comma"), QStringLiteral("Semicolon"), QStringLiteral("Tab"),
                          QStringLiteral("Blanks"), QStringLiteral("Bar |")});
    _decimal = new QComboBox(_layoutGroup);
    _decimal->setObjectName(QStringLiteral("cbDecimal"));
    _decimal->addItems({QStringLiteral("Point (1.5)"), QStringLiteral("Comma (1,5)")});
    _quote = new QComboBox(_layoutGroup);
    _quote->setObjectName(QStringLiteral("cbQuote"));
    _quote->addItems({QStringLiteral("Double quotes"), QStringLiteral("Single quotes"), QStringLiteral("None")});
    _header = new QCheckBox(QStringLiteral("First row names the columns"), _layoutGroup);
    _header->setObjectName(QStringLiteral("chHeader"));
    row->addWidget(new QLabel(QStringLiteral("Delimiter:"), _layoutGroup));
    row->addWidget(_delimiter);
    row->addWidget(new QLabel(QStringLiteral("Decimal mark:"), _layoutGroup));
    row->addWidget(_decimal);
    row->addWidget(new QLabel(QStringLiteral("Quotes:"), _layoutGroup));
    row->addWidget(_quote);
    row->addWidget(_header);
    row->addStretch();
    layout->addWidget(_layoutGroup);
    _layoutGroup->setVisible(controller.isText());

    _problem = new QLabel(this);
    _problem->setObjectName(QStringLiteral("lblProblem"));
    _problem->setWordWrap(true);
    _problem->setStyleSheet(QStringLiteral("color: #b00000"));
    _problem->hide();
    layout->addWidget(_problem);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    _preview = new QTableView(splitter);
    _preview->setObjectName(QStringLiteral("tvPreview"));
    _previewModel = new QStandardItemModel(this);
    _preview->setModel(_previewModel);
    _preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _variables = new QTableView(splitter);
    _variables->setObjectName(QStringLiteral("tvVariables"));
    _variables->setModel(controller.variables());
    // A view does not take ownership of a column delegate, so the delegate is given the view as
    // its parent to be deleted with it.
    _variables->setItemDelegateForColumn(MImportData::Kind, new KindDelegate(_variables));
    _variables->setEditTriggers(QAbstractItemView::AllEditTriggers);
    _variables->horizontalHeader()->setStretchLastSection(true);
    _variables->verticalHeader()->hide();
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    auto* form = new QFormLayout;
    _missing = new QSpinBox(this);
    _missing->setObjectName(QStringLiteral("sbMissing"));
    // The spin box clamps to this range, so a controller code outside it would be shown, and later
    // handed back by accept(), as the nearest limit.
    _missing->setRange(-999999999, 999999999);
    _missing->setValue(controller.missingCode());
    _missing->setToolTip(QStringLiteral("The number written for every missing cell; it must be no real value."));
    form->addRow(QStringLiteral("Missing values written as:"), _missing);
    _dataFile = new QLineEdit(QDir::toNativeSeparators(dataPath), this);
    _dataFile->setObjectName(QStringLiteral("leDataFile"));
    form->addRow(QStringLiteral("Data file:"), _dataFile);
    _target = new QComboBox(this);
    _target->setObjectName(QStringLiteral("cbTarget"));
    // With this item absent, "A new document" moves from index 1 to index 0. That is why
    // intoNewDocument() compares the text and not the index.
    if (canUseCurrent)
        _target->addItem(QStringLiteral("The current document"));
    _target->addItem(QStringLiteral("A new document"));
    form->addRow(QStringLiteral("Commands go into:"), _target);
    layout->addLayout(form);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // layoutChanged() finds this button again by its AcceptRole when it enables or disables
    // importing, so the role matters beyond the accepted signal.
    QPushButton* import = _buttons->addButton(QStringLiteral("Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("pbImport"));
    import->setDefault(true);
    connect(_buttons, &QDialogButtonBox::accepted, this, &VImportData::accept);
    connect(_buttons, &QDialogButtonBox::rejected, this, &VImportData::reject);
    layout->addWidget(_buttons);

    showLayout();
    fillPreview();
    // Connected after showLayout() and fillPreview(), so that filling in the starting values does
    // not send the layout back to the controller.
    for (QComboBox* box : {_delimiter, _decimal, _quote})
        connect(box, &QComboBox::currentIndexChanged, this, &VImportData::layoutChanged);
    connect(_header, &QCheckBox::toggled, this, &VImportData::layoutChanged);
}

VImportData::~VImportData() = default;

QString VImportData::dataPath() const
{
    // Undoes the native separators the constructor put into the field and drops blanks around the
    // name, so a field of blanks counts as empty in accept().
    return QDir::fromNativeSeparators(_dataFile->text().trimmed());
}

bool VImportData::intoNewDocument() const
{
    // The literal must stay identical to the item text added in the constructor.
    return _target->currentText() == QLatin1String("A new document");
}

void VImportData::showLayout()
{
    const CsvOptions o = _controller.csvOptions();
    // The blockers last until the function returns. With the signals connected, each assignment
    // below would otherwise run layoutChanged() while the remaining boxes still showed old values.
    const QSignalBlocker b1(_delimiter), b2(_decimal), b3(_quote), b4(_header);
    // A delimiter that is not in the array matches nothing and leaves the box at its present item.
    for (int i = 0; i < int(sizeof delimiters); ++i)
        if (delimiters[i] == o.delimiter)
            _delimiter->setCurrentIndex(i);
    _decimal->setCurrentIndex(o.decimal == ',' ? 1 : 0);
    // Any quote character other than the two listed is shown as "None".
    _quote->setCurrentIndex(o.quote == '"' ? 0 : o.quote == '\'' ? 1 : 2);
    _header->setChecked(o.header);
}

void VImportData::layoutChanged()
{
    CsvOptions o;
    // A combo box without a selection reports -1; the lower limit of 0 turns that into the comma
    // and keeps the index inside the array.
    o.delimiter = delimiters[std::max(0, _delimiter->currentIndex())];
    o.decimal = _decimal->currentIndex() == 1 ? ',' : '.';
    o.quote = _quote->currentIndex() == 0 ? '"' : _quote->currentIndex() == 1 ? '\'' : char(0);
    o.header = _header->isChecked();
    QString error;
    // On refusal the error is shown and Import is disabled, while the preview and missing code
    // keep their last contents. A later layout that is accepted hides the message and enables
    // Import again.
    const bool ok = _controller.setCsvOptions(o, error);
    _problem->setText(error);
    _problem->setVisible(!ok);
    _buttons->button(QDialogButtonBox::Cancel)->setFocus();
    for (QAbstractButton* b : _buttons->buttons())
        if (_buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
            b->setEnabled(ok);
    if (ok) {
        // The controller's code after the new layout replaces whatever was typed into the field
        // before.
        _missing->setValue(_controller.missingCode());
        fillPreview();
    }
}

void VImportData::fillPreview()
{
    const ImportTable& table = _controller.table();
    _summary->setText(QStringLiteral("%1 (%2): %3 rows, %4 columns.")
                          .arg(QDir::toNativeSeparators(table.path), table.format)
                          .arg(table.rows)
                          .arg(table.columns.size()));
    // clear() drops the headers and the dimensions along with the cells, so both dimensions are
    // set anew below.
    _previewModel->clear();
    // At most 50 rows are shown: 1200 rows give 50, and 8 rows give 8. The comparison is made in
    // 64 bits before narrowing to int.
    const int rows = int(std::min<qint64>(table.rows, 50));
    _previewModel->setColumnCount(int(table.columns.size()));
    _previewModel->setRowCount(rows);
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        const ImportColumn& col = table.columns[k];
        _previewModel->setHorizontalHeaderItem(int(k), new QStandardItem(col.name));
        for (int r = 0; r < rows; ++r) {
            QString text;
            // A negative code means the cell has no text, and the number decides instead. The
            // number is read for text columns too, so every column needs an entry in numbers for
            // each previewed row.
            const int t = col.hasText() ? col.textCodes[std::size_t(r)] : -1;
            const double v = col.numbers[std::size_t(r)];
            if (t >= 0)
                text = col.texts[t];
            else if (!std::isnan(v))
                text = col.valueLabels.contains(v) ? QStringLiteral("%1 (%2)").arg(QString::number(v, 'g', 12),
                                                                                   col.valueLabels.value(v))
                                                   : QString::number(v, 'g', 12);
            auto* item = new QStandardItem(text);
            if (text.isEmpty())
                item->setBackground(QColor(0xf3, 0xd9, 0xd9)); // missing cells stand out
            _previewModel->setItem(r, int(k), item);
        }
    }
    _preview->resizeColumnsToContents();
    _variables->resizeColumnsToContents();
}

// Each early return leaves the dialog open with its entries intact. The missing code is handed
// over first because write() takes only the path and the error text.
void VImportData::accept()
{
    _controller.setMissingCode(_missing->value());
    const QString path = dataPath();
    QString error;
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        ask(this, QStringLiteral("Error!"), QStringLiteral("Name the data file to write."), QMessageBox::Ok);
        return;
    }
    // Both names are made absolute first, so a relative spelling of the imported file's path is
    // recognised as the same file.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(_controller.table().path).absoluteFilePath()) {
        ask(this, QStringLiteral("Error!"),
            QStringLiteral("The data file would replace the file being imported: choose another name."),
            QMessageBox::Ok);
        return;
    }
    // The question appears only when the file exists; any answer but Yes returns to the dialog.
    if (QFileInfo::exists(path)
        && ask(this, QStringLiteral("Warning!"),
               QStringLiteral("%1 exists already.\n\nReplace it?").arg(QDir::toNativeSeparators(path)),
               QMessageBox::Yes | QMessageBox::Cancel)
               != QMessageBox::Yes)
        return;
    if (!_controller.write(path, error)) {
        ask(this, QStringLiteral("Error!"), error, QMessageBox::Ok);
        return;
    }
    QDialog::accept();
}
