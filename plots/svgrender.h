#pragma once

#include <QDir>
#include <QObject>
#include <QStringList>

#include <memory>

class QGraphicsScene;
class QSvgRenderer;
class QTemporaryDir;

// The SVG plots one generation left in a folder, in the order they were written, with one
// of them current. In copy mode the set works on private copies, so that it outlives the
// folder it was made from.
//
// The exports do nothing and return false while the set holds no plot. Each writes its
// file whole or not at all; after one that failed, errorString() says why.
class SvgRender final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SvgRender)

public:
    SvgRender(QObject* parent, QString path, bool copy);
    ~SvgRender() override;

    void loadFile(int i);
    QGraphicsScene* current() const { return _scene; }
    QGraphicsScene* left();
    QGraphicsScene* right();
    QGraphicsScene* index(int const& i);
    bool leftEnabled() const;
    bool rightEnabled() const;

    bool saveImage(QString const& path, int width, int height) const;
    bool savePdf(QString const& path) const;
    bool saveAllPdf(QString const& path);
    bool saveSvg(QString const& path) const;
    QString errorString() const { return _error; }

    int position() const { return _index; }
    int count() const { return int(_files.size()); }
    QStringList files() const { return _files; }
    QString folder() const { return _dir.path(); }

    // Keeps the owner of the folder (a run's trace folder) alive as long as this set, so
    // that whoever still holds the set can still read and export its plots.
    void keepAlive(std::shared_ptr<const void> owner) { _owner = std::move(owner); }

    // The names of the SVG files in a folder, oldest first; files written within the same
    // clock tick keep the order of the numbers in their names.
    static QStringList displayOrder(const QDir& dir);
    // The names ordered by the numbers in them: "plot2.svg" before "plot10.svg".
    static QStringList numberOrder(QStringList names);
    // Plots drawn side by side finish in any order: their writing times are set to
    // follow `names`, so that displayOrder() and copies of the folder list them so.
    static void stampDisplayOrder(const QDir& dir, const QStringList& names);

signals:
    // Progress of saveAllPdf(): "k of n" before page k is written.
    void on_imageSave(QString const& progress);

public:
    int _index = 0;
    QStringList _files;

private:
    QSvgRenderer* _renderer = nullptr;
    QDir _dir;
    QGraphicsScene* _scene = nullptr;
    QTemporaryDir* _tempDir = nullptr;
    std::shared_ptr<const void> _owner;
    mutable QString _error;
};
