#pragma once

#include <QDialog>

class CImportData;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QStandardItemModel;
class QTableView;

// The import dialog: the file's layout (for delimited text), a preview of its first
// rows, each variable's choices, the missing code and where the data file goes. Its
// Import button writes the data file and codebook; a problem keeps the dialog open.
class VImportData final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VImportData)

public:
    // dataPath: the data file suggested; canUseCurrent: the current document may take
    // the commands (else they go into a new one).
    VImportData(CImportData& controller, const QString& dataPath, bool canUseCurrent, QWidget* parent = nullptr);
    ~VImportData() override;

    QString dataPath() const;
    bool intoNewDocument() const;

    QComboBox* delimiterBox() const { return _delimiter; }
    QComboBox* decimalBox() const { return _decimal; }
    QComboBox* quoteBox() const { return _quote; }
    QCheckBox* headerBox() const { return _header; }
    QTableView* preview() const { return _preview; }
    QTableView* variablesView() const { return _variables; }
    QSpinBox* missingBox() const { return _missing; }
    QLineEdit* dataFileEdit() const { return _dataFile; }
    QComboBox* targetBox() const { return _target; }
    QLabel* problemLabel() const { return _problem; }

public slots:
    void accept() override;

private:
    void showLayout();
    void layoutChanged();
    void fillPreview();

    CImportData& _controller;
    QGroupBox* _layoutGroup = nullptr;
    QComboBox* _delimiter = nullptr;
    QComboBox* _decimal = nullptr;
    QComboBox* _quote = nullptr;
    QCheckBox* _header = nullptr;
    QLabel* _problem = nullptr;
    QLabel* _summary = nullptr;
    QTableView* _preview = nullptr;
    QStandardItemModel* _previewModel = nullptr;
    QTableView* _variables = nullptr;
    QSpinBox* _missing = nullptr;
    QLineEdit* _dataFile = nullptr;
    QComboBox* _target = nullptr;
    QDialogButtonBox* _buttons = nullptr;
};
