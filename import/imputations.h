#pragma once

#include "datasummary.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;

// Where a syntax's SAVE command puts its imputations.
struct SavedImputations
{
    enum Layout { Stacked, Separate, Long };
    Layout layout = Stacked;
    QString pattern; // absolute; with "*" for separate files
    bool header = false;
    bool csv = false;

    // False when the syntax saves no imputations.
    static bool fromSyntax(const QString& text, const QString& folder, SavedImputations& out);
    QString namesPath() const;
};

// The observed values of each incomplete variable beside the values imputed for its
// missing cells, per imputation.
struct ImputationData
{
    QStringList names;                        // the data's variables
    std::vector<std::vector<double>> data;    // per variable, the data file's cells (NaN missing)
    std::vector<std::vector<std::vector<double>>> imputed; // per imputation, per variable, per row
    int imputations() const { return int(imputed.size()); }
    // The variables with missing cells in the data.
    std::vector<int> incomplete() const;
    // Imputed values of the missing cells of variable k: of imputation m (from 1), or of all with m 0.
    std::vector<double> imputedValues(int k, int m) const;
    std::vector<double> observedValues(int k) const;

    static bool read(const DataDescription& data, const SavedImputations& saved, ImputationData& out,
                     QString& error);
};

// Observed against imputed: bars of the shares of each category side by side, or two
// overlaid histograms (as densities over common bins) for a continuous variable.
class WImputationChart final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WImputationChart)

public:
    explicit WImputationChart(QWidget* parent = nullptr);
    void setValues(const QString& title, std::vector<double> observed, std::vector<double> imputed, bool categorical,
                   QMap<double, QString> labels);
    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
    std::vector<double> _observed, _imputed;
    bool _categorical = false;
    QMap<double, QString> _labels;
};

// The diagnostics window of a document's saved imputations.
class VImputationView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VImputationView)

public:
    VImputationView(std::shared_ptr<const ImputationData> data, const DataDescription& description,
                    QWidget* parent = nullptr);
    QComboBox* variableBox() const { return _variable; }
    QComboBox* imputationBox() const { return _imputation; }
    WImputationChart* chart() const { return _chart; }

private:
    void redraw();

    std::shared_ptr<const ImputationData> _data;
    DataDescription _description;
    QMap<QString, QMap<double, QString>> _labels;
    QComboBox* _variable = nullptr;
    QComboBox* _imputation = nullptr;
    QLabel* _summary = nullptr;
    WImputationChart* _chart = nullptr;
};
