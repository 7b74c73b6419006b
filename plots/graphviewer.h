#pragma once

#include <QDateTime>
#include <QWidget>

#include <memory>

namespace Ui {
class GraphViewer;
}
class QLabel;
class SvgRender;

// A stand-alone window on the plots of one generation. It keeps its own copies of the SVG
// files, so it goes on working when a later run replaces the document's plot folder.
class GraphViewer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GraphViewer)

public:
    GraphViewer(QWidget* parent, QString path, int position);
    ~GraphViewer() override;

    // A viewport for a plot view: GPU-drawn with 8 samples per pixel when the "openGl"
    // plot setting asks for it and OpenGL can really be used here, a plain widget otherwise.
    static QWidget* newViewport();
    // Whether an OpenGL context can be created on this platform (checked once).
    static bool openGlAvailable();

    SvgRender* svgRender() const { return _svgRender.get(); }

    // The run the plots come from: its document's file (empty for an untitled one, then
    // `documentName` alone names it) and its start, shown above the plot.
    void setSource(const QString& documentPath, const QString& documentName, const QDateTime& runStarted);
    // The document has been run again since: the window keeps the plots of its own run
    // (to set beside the new ones), says that they are an earlier run's, and Save All
    // proposes a name that says which run they are.
    void markEarlierRun(const QDateTime& latestRun);
    bool showsEarlierRun() const { return _latestRun.isValid(); }
    QString sourceText() const;
    // What each plot is, as the title counts them ("Parameter 2 of 9").
    void setPlotNoun(const QString& noun);
    QLabel* sourceLabel() const { return _source; }
    // The name Save All proposes.
    QString allPlotsName() const;

    int _width = 900;
    int _height = 400;

    // Step to the previous or next plot; connected to the arrow buttons by hand (plain
    // functions, so that the by-name connection does not look for objects "left"/"right").
    void on_left();
    void on_right();

private slots:
    void on_pb_save_clicked();
    void on_pb_saveAll_plot_clicked();
    void on_le_page_textChanged();

private:
    void showCurrent();
    void updateArrows();
    void showSource();
    void updateTitle();

    std::unique_ptr<Ui::GraphViewer> ui;
    // Shared with a save in progress, which may outlive the window.
    std::shared_ptr<SvgRender> _svgRender;
    QLabel* _source = nullptr;
    QString _documentPath;
    QString _documentName;
    QString _plotNoun = QStringLiteral("Parameter");
    QDateTime _runStarted;
    QDateTime _latestRun;
};

class QGraphicsView;

// Shared by the plot pane and the plot window: a plot view always shows its whole plot,
// scaled to the view (an SVG stays sharp at any scale), so a view smaller than the plot
// never cuts off its title or axes.
namespace PlotView {
// Turns the scroll bars off and refits the plot whenever the view changes size.
void keepFitted(QGraphicsView* view);
// Fits the view's current scene; call after setScene().
void fit(QGraphicsView* view);
} // namespace PlotView

// Shared by the plot pane and the plot window: the save types by the "dType" setting.
namespace PlotSaveTypes {
QStringList extensions();
// "Images ( *.png *.pdf *.jpg *.svg)" with the given type first.
QString filter(int type);
QString extension(int type);
} // namespace PlotSaveTypes
