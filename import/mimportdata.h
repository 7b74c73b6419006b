#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

enum class VariableKind { Continuous, Ordinal, Nominal, Count, ClusterId };

// The words the dialog and the codebook use for the kinds, in the order of the enum.
QStringList variableKindNames();
QString variableKindName(VariableKind kind);

// The user's choices for one column of the file being imported.
struct ImportVariable
{
    bool include = true;
    QString name; // as VARIABLES will list it
    VariableKind kind = VariableKind::Continuous;
    QString missing; // missing codes, separated by commas ("-9, -8", "-9 to -7", "refused")
    // What the file shows of the column, for the user to judge the guess.
    QString source;  // the file's own name and label
    QString values;  // "1 to 5, 5 labels", "3 categories: a, b, c", ...
};

// The data-import table model: one row per column of the file, its columns the choices
// (include, name, kind, missing codes) and what the file says about it.
class MImportData final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MImportData)

public:
    enum Column { Include, Name, Kind, Missing, Values, Source, ColumnCount };

    explicit MImportData(QObject* parent = nullptr);

    void setVariables(const QList<ImportVariable>& variables);
    const QList<ImportVariable>& variables() const { return _variables; }
    void setKind(int row, VariableKind kind);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ImportVariable> _variables;
};
