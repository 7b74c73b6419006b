#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class PlotSettings;
}
class QLineEdit;

// A document's own copy of the drawing settings (iteration range, chains, picture size),
// taken from the stored defaults when the document opens. OK applies what was typed after
// checking it; a real change asks for the plots to be drawn again.
class PlotSettings final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlotSettings)

public:
    explicit PlotSettings(QWidget* parent = nullptr);
    ~PlotSettings() override;

    int startIterations() const { return _bIter; }
    int stopIterations() const { return _eIter; }
    int numberOfChains() const { return _nchain; }
    int plotWidth() const { return _width; }
    int plotHeight() const { return _height; }

signals:
    // The values changed through OK: the plots should be drawn again.
    void needs_Render();

private slots:
    void on_pb_OK_clicked();
    void on_pb_Reset_clicked();
    void on_pb_Close_clicked();

private:
    void readStored();
    void setPlaceholders();
    void clearEdits();
    void showError(const QString& text, QLineEdit* field);

    std::unique_ptr<Ui::PlotSettings> ui;
    int _bIter = 1;
    int _eIter = -1;
    int _nchain = -1;
    int _width = 900;
    int _height = 400;
};
