/*
 * Holds the list of variables to import as an editable table, one row per variable. setVariables
 * replaces the whole list; afterwards single cells change through setData, which checks the value,
 * stores it and signals the change, and setKind takes the same route. flags offers for editing or
 * ticking just the columns that setData accepts. The kind travels as a number for editing but as a
 * name for display.
 */
#include "mimportdata.h"

// A name's position in this list is the numeric value of its VariableKind, so the order must
// follow that type.
QStringList variableKindNames()
{
    return {QStringLiteral("continuous"), QStringLiteral("ordinal"), QStringLiteral("nominal"),
            QStringLiteral("count"), QStringLiteral("cluster identifier")};
}

// A number outside the list gives an empty string.
QString variableKindName(VariableKind kind)
{
    return variableKindNames().value(int(kind));
}

MImportData::MImportData(QObject* parent)
    : QAbstractTableModel(parent)
{
}

// The reset makes attached views drop their indexes and read everything anew, which is needed
// because the number of rows may change.
void MImportData::setVariables(const QList<ImportVariable>& variables)
{
    beginResetModel();
    _variables = variables;
    endResetModel();
}

// A row outside the list gives an invalid index, which setData refuses, so nothing changes.
void MImportData::setKind(int row, VariableKind kind)
{
    setData(index(row, Kind), int(kind));
}

// Zero under a valid parent, because the cells of a table have no children.
int MImportData::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_variables.size());
}

int MImportData::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MImportData::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _variables.size())
        return {};
    const ImportVariable& v = _variables[index.row()];
    switch (index.column()) {
    case Include:
        if (role == Qt::CheckStateRole)
            return v.include ? Qt::Checked : Qt::Unchecked;
        break;
    case Name:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return v.name;
        break;
    case Kind:
        if (role == Qt::DisplayRole)
            return variableKindName(v.kind);
        // The number is the form in which setData expects the kind back.
        if (role == Qt::EditRole)
            return int(v.kind);
        break;
    case Missing:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return v.missing;
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Codes that mean missing, separated by commas: numbers (-9), ranges "
                                  "(-9 to -7) or text (refused). Empty cells, NA and . are always missing.");
        break;
    case Values:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return v.values;
        break;
    case Source:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return v.source;
        break;
    default:
        break;
    }
    return {};
}

bool MImportData::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= _variables.size())
        return false;
    ImportVariable& v = _variables[index.row()];
    switch (index.column()) {
    case Include:
        if (role != Qt::CheckStateRole)
            return false;
        // A partly checked state counts as not included.
        v.include = value.toInt() == Qt::Checked;
        break;
    case Name: {
        // A name of blanks only is refused and the old name stays.
        const QString name = value.toString().trimmed();
        if (role != Qt::EditRole || name.isEmpty())
            return false;
        v.name = name;
        break;
    }
    case Kind: {
        const int k = value.toInt();
        // ClusterId must stay the last kind, as it is the upper limit here.
        if (role != Qt::EditRole || k < 0 || k > int(VariableKind::ClusterId))
            return false;
        v.kind = VariableKind(k);
        break;
    }
    case Missing:
        if (role != Qt::EditRole)
            return false;
        v.missing = value.toString().trimmed();
        break;
    default:
        return false;
    }
    // Reached only after a value was stored; refused ones have returned above, so views are not
    // told of them.
    emit dataChanged(index, index);
    return true;
}

QVariant MImportData::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Include: return QStringLiteral("Import");
    case Name: return QStringLiteral("Variable");
    case Kind: return QStringLiteral("Kind");
    case Missing: return QStringLiteral("Missing codes");
    case Values: return QStringLiteral("Values");
    case Source: return QStringLiteral("In the file");
    default: return {};
    }
}

Qt::ItemFlags MImportData::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    switch (index.column()) {
    case Include: return f | Qt::ItemIsUserCheckable;
    case Name:
    case Kind:
    case Missing: return f | Qt::ItemIsEditable;
    default: return f;
    }
}
