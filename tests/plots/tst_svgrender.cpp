// The plot set: display order, stepping, copy mode and every export, on small SVG files.
#include "svgrender.h"
#include "plotfixtures.h"
#include "svgtext.h"

#include "testsupport.h"

#include <QGraphicsScene>
#include <QImageReader>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace PlotFixtures;

// Runs SvgRender against temporary folders of small SVG plots and reads back what it shows and
// writes. A test fills its folder first and constructs the set afterwards, because the set lists
// its files at construction and ignores later ones. Images are reopened with QImageReader, PDFs
// are measured with pdfinfo or searched for words, and SVG exports are compared as bytes. The
// label rows call SvgText::take directly, and a later test checks the same kind of label on
// finished PDF pages. Slots ending in _data supply the rows for the slot of the same name.
class TestSvgRender : public QObject
{
    Q_OBJECT

    static QStringList names(int n)
    {
        // Counts from 1 in numeric order, so plot10.svg follows plot9.svg. Sorted as plain text it
        // would come right after plot1.svg, which is the difference the twelve-plot rows rely on.
        QStringList list;
        for (int k = 1; k <= n; ++k)
            list << "plot" + QString::number(k) + ".svg";
        return list;
    }

    // pdfinfo's "Pages" and "Page size" lines.
    static QPair<int, QString> pdfInfo(const QString& path)
    {
        QProcess p;
        p.start(PDFINFO_EXECUTABLE, {path});
        // A program that cannot start, runs past 30 seconds or exits with an error gives -1 pages,
        // which matches no expected page count. The calling test then fails at its comparison.
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return {-1, QString()};
        int pages = -1;
        QString size;
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            // The colon keeps this prefix apart from "Page size:". The offsets 6 and 10 are the
            // lengths of the two prefixes, and trimming removes the padding, so the size stays as
            // text such as "900 x 400 pts".
            if (line.startsWith("Pages:"))
                pages = line.mid(6).trimmed().toInt();
            if (line.startsWith("Page size:"))
                size = line.mid(10).trimmed();
        }
        return {pages, size};
    }

private slots:
    void displayOrder_data()
    {
        QTest::addColumn<QList<int>>("secondsOld"); // age of plot1, plot2, ... in seconds
        QTest::addColumn<QStringList>("order");
        QList<int> written;
        // Ages run from 12 down to 1, so plot1 is the oldest and plot12 the newest. The oldest
        // comes first in the display, which gives plot1 to plot12.
        for (int k = 12; k >= 1; --k)
            written << k;
        QTest::newRow("written one after the other, beyond nine") << written << names(12);
        // Here plot3 is the oldest at three seconds, so the times override the numbers in the
        // names.
        QTest::newRow("written in reverse") << QList<int>{1, 2, 3} << QStringList{"plot3.svg", "plot2.svg", "plot1.svg"};
        // The parentheses build twelve entries of the value 5; braces would give a list of two
        // entries, 12 and 5. With equal times the number decides, and it must compare as a number
        // for plot10 to follow plot9.
        QTest::newRow("same clock tick keeps the numbers' order") << QList<int>(12, 5) << names(12);
        // Times separate three groups: plot1 at nine seconds, plot2 to plot4 at five, plot5 and
        // plot6 at one. Within a group the number decides.
        QTest::newRow("partly tied") << QList<int>{9, 5, 5, 5, 1, 1}
                                     << QStringList{"plot1.svg", "plot2.svg", "plot3.svg", "plot4.svg", "plot5.svg",
                                                    "plot6.svg"};
    }
    void displayOrder()
    {
        QFETCH(QList<int>, secondsOld);
        QFETCH(QStringList, order);
        QTemporaryDir dir;
        // Taken once for all files, so that equal ages become identical times. Reading the clock
        // inside the loop would pull the tied rows apart.
        const QDateTime now = QDateTime::currentDateTime();
        for (int k = 1; k <= secondsOld.size(); ++k) {
            const QString path = dir.filePath("plot" + QString::number(k) + ".svg");
            QVERIFY(writeSvg(path, QString::number(k)));
            // Must come after the write, which sets a modification time of its own. File numbers
            // start at 1 and the list at 0, so plot1 takes secondsOld.at(0).
            QVERIFY(setModified(path, now.addSecs(-secondsOld.at(k - 1))));
        }
        // Not plots: never listed.
        QVERIFY(writeText(dir.filePath("labels.dat"), "x\n"));
        QVERIFY(writeText(dir.filePath("burn1.csv"), "1,2\n"));
        // False leaves copy mode off: the set reads the plots in the given folder itself.
        SvgRender set(nullptr, dir.path(), false);
        // Compares bare file names, without the folder. As the two extra files have other names
        // and suffixes, an exact match also proves they were skipped.
        QCOMPARE(set._files, order);
        QCOMPARE(set.count(), order.size());
    }

    void stepping()
    {
        QTemporaryDir dir;
        QVERIFY(writePlotSet(dir.path(), 3));
        SvgRender set(nullptr, dir.path(), false);
        QGraphicsScene* first = set.current();
        QVERIFY(first);
        // The scene takes the plot's own size, which is 300 by 200 when the fixture is given none.
        QCOMPARE(first->sceneRect(), QRectF(0, 0, 300, 200));
        QCOMPARE(set.position(), 0);
        QVERIFY(!set.leftEnabled());
        QVERIFY(set.rightEnabled());
        // At the first plot left() hands back the scene already shown instead of null, so a view
        // can use the result without checking for the edge.
        QCOMPARE(set.left(), first); // nothing before the first plot

        QGraphicsScene* second = set.right();
        // Another plot means another scene object, not the first one refilled; the check at the
        // end of this test depends on that.
        QVERIFY(second && second != first);
        QCOMPARE(set.position(), 1);
        QVERIFY(set.leftEnabled() && set.rightEnabled());
        QGraphicsScene* third = set.right();
        QCOMPARE(set.position(), 2);
        QVERIFY(set.leftEnabled());
        QVERIFY(!set.rightEnabled());
        QCOMPARE(set.right(), third); // nothing after the last plot
        QCOMPARE(set.position(), 2);

        set.index(0);
        QCOMPARE(set.position(), 0);
        // Three plots make 0 to 2 the valid positions. Both 7 and -1 return the current scene and
        // leave the position at 0.
        QCOMPARE(set.index(7), set.current()); // outside: unchanged
        QCOMPARE(set.index(-1), set.current());
        QCOMPARE(set.position(), 0);
        // Earlier scenes stay alive for views that still show them.
        QCOMPARE(first->items().size(), 1);
    }

    void onePlotAndNoPlot()
    {
        QTemporaryDir one;
        QVERIFY(writePlotSet(one.path(), 1));
        SvgRender single(nullptr, one.path(), false);
        QVERIFY(single.current());
        QVERIFY(!single.leftEnabled());
        // With one plot the last position is 1 - 1 = 0, which is also the current one, so neither
        // direction is open.
        QVERIFY(!single.rightEnabled());

        QTemporaryDir none;
        SvgRender empty(nullptr, none.path(), false);
        QVERIFY(!empty.current());
        QCOMPARE(empty.count(), 0);
        QVERIFY(!empty.leftEnabled());
        QVERIFY(empty.rightEnabled()); // 0 - 1 is not 0
        // Although the step to the right counts as enabled here, taking it yields null and the
        // position stays at 0.
        QVERIFY(!empty.right());
        QCOMPARE(empty.position(), 0);

        // Plots written later are not seen by a set made before.
        QVERIFY(writePlotSet(none.path(), 2));
        QCOMPARE(empty.count(), 0);
        QVERIFY(!empty.current());
    }

    void exportingAnEmptySetDoesNothing()
    {
        QTemporaryDir none;
        QTemporaryDir out;
        SvgRender empty(nullptr, none.path(), false);
        // Connected before the exports, so that a progress signal from any of the four calls would
        // be counted.
        QSignalSpy progress(&empty, &SvgRender::on_imageSave);
        QVERIFY(!empty.saveImage(out.filePath("a.png"), 300, 200));
        QVERIFY(!empty.savePdf(out.filePath("a.pdf")));
        QVERIFY(!empty.saveAllPdf(out.filePath("all.pdf")));
        QVERIFY(!empty.saveSvg(out.filePath("a.svg")));
        QCOMPARE(progress.count(), 0);
        // The output folder started empty, so this also catches an export that creates its target
        // before finding there is nothing to draw.
        QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
    }

    void copyModeKeepsOrderAndOutlivesItsSource()
    {
        // Held by pointer so that the folder can be deleted in the middle of the test, while the
        // set made from it lives on.
        auto source = std::make_unique<QTemporaryDir>();
        // Names in one order, writing times in another: the copies must keep the times.
        const QDateTime now = QDateTime::currentDateTime();
        // plot1 is three seconds old, plot3 two and plot2 one, which gives the order plot1, plot3,
        // plot2. Copies stamped with the time of copying would lose it.
        const QList<int> age{3, 1, 2};
        for (int k = 1; k <= 3; ++k) {
            const QString path = source->filePath("plot" + QString::number(k) + ".svg");
            // Widths become 300, 400 and 500, so a scene's size tells which plot it shows.
            QVERIFY(writeSvg(path, QString::number(k), 200 + 100 * k, 100));
            QVERIFY(setModified(path, now.addSecs(-age.at(k - 1))));
        }
        SvgRender original(nullptr, source->path(), false);
        const QStringList order{"plot1.svg", "plot3.svg", "plot2.svg"};
        QCOMPARE(original._files, order);

        // True turns on copy mode: the set puts the plots into a folder of its own and reads them
        // from there.
        auto copy = std::make_unique<SvgRender>(nullptr, source->path(), true);
        QCOMPARE(copy->_files, order);
        // Kept as a string because the set is gone by the time the folder's removal is checked.
        const QString privateFolder = copy->folder();
        QVERIFY(privateFolder != QDir(source->path()).path());
        for (const QString& name : order)
            QCOMPARE(QFileInfo(privateFolder + "/" + name).lastModified(),
                     QFileInfo(source->filePath(name)).lastModified());

        // Deletes the source folder with its files. From here on, whatever the set shows or
        // exports must come from its copies.
        source.reset(); // the document ran again: its folder is gone
        QVERIFY(copy->current());
        // One step from plot1 leads to plot3 by age, hence the width of 200 + 100 * 3 = 500 below.
        copy->right();
        QCOMPARE(copy->current()->sceneRect(), QRectF(0, 0, 500, 100)); // plot3
        QTemporaryDir out;
        QVERIFY(copy->saveSvg(out.filePath("p.svg")));
        QVERIFY(readAll(out.filePath("p.svg")).contains(">3</text>"));
        QVERIFY(copy->saveAllPdf(out.filePath("all.pdf")));
        QCOMPARE(pdfInfo(out.filePath("all.pdf")).first, 3);

        // Destroying the set must take its folder along, or copied plots would pile up in the
        // temporary directory.
        copy.reset();
        QVERIFY(!QFileInfo::exists(privateFolder)); // removed with the set
    }

    void rasterExports_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        // The second column holds the name QImageReader reports for the format, so a .jpg file is
        // expected to read as "jpeg".
        QTest::newRow("png") << "plot.png" << QByteArray("png");
        QTest::newRow("jpg") << "plot.jpg" << QByteArray("jpeg");
        // The suffix selects the format whatever its case.
        QTest::newRow("upper-case suffix") << "plot.PNG" << QByteArray("png");
    }
    void rasterExports()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(writePlotSet(dir.path(), 2));
        SvgRender set(nullptr, dir.path(), false);
        // Stretched to the size asked for, whatever the plot's own size.
        QVERIFY(set.saveImage(out.filePath(name), 640, 480));
        QImageReader reader(out.filePath(name));
        QCOMPARE(reader.format(), format);
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(640, 480));
        // The red square of the fixture, scaled: (10..60)/300 of the width.
        const QColor red = image.pixelColor(int(35 * 640 / 300.0), int(35 * 480 / 200.0));
        // The sample is plot point (35, 35), which lands on pixel (74, 84). JPEG changes colours
        // slightly, so the check allows a range instead of asking for pure red.
        QVERIFY2(red.red() > 200 && red.green() < 60, qPrintable(red.name()));
        // Pixel (600, 440) is about (281, 183) in the plot, well outside the square. It must be
        // white, so the background is painted and does not stay transparent or black.
        QCOMPARE(image.pixelColor(600, 440), QColor(Qt::white));
        // A width of zero is refused with false, even though the set has a plot to draw.
        QVERIFY(!set.saveImage(out.filePath("zero.png"), 0, 480));
    }

    void pdfExports()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        // A size other than the fixture's usual 300 by 200 shows that the page follows the plot.
        // Twelve plots take the count past nine, where ordering by text would go wrong.
        QVERIFY(writePlotSet(dir.path(), 12, 900, 400));
        SvgRender set(nullptr, dir.path(), false);
        // The fifth plot is neither first nor last, so an export of all plots that left the set at
        // either end would be noticed.
        set.index(4);
        QVERIFY(set.savePdf(out.filePath("one.pdf")));
        QCOMPARE(readAll(out.filePath("one.pdf")).left(5), QByteArray("%PDF-"));
        const auto one = pdfInfo(out.filePath("one.pdf"));
        QCOMPARE(one.first, 1);
        // One SVG unit becomes one PDF point, so a plot of 900 by 400 fills a page of exactly that
        // size.
        QCOMPARE(one.second, QString("900 x 400 pts"));

        // Attached after savePdf, so the count below belongs to saveAllPdf alone: one signal for
        // each of the twelve plots.
        QSignalSpy progress(&set, &SvgRender::on_imageSave);
        QGraphicsScene* current = set.current();
        QVERIFY(set.saveAllPdf(out.filePath("all.pdf")));
        QCOMPARE(progress.count(), 12);
        // The text counts from 1 while the spy's list counts from 0. The first signal reads "1 of
        // 12" and the last "12 of 12".
        for (int k = 1; k <= 12; ++k)
            QCOMPARE(progress.at(k - 1).at(0).toString(), QString::number(k) + " of 12");
        QCOMPARE(set.current(), current); // the current plot is left alone
        QCOMPARE(set.position(), 4);
        const auto all = pdfInfo(out.filePath("all.pdf"));
        QCOMPARE(all.first, 12);
        QCOMPARE(all.second, QString("900 x 400 pts"));
    }

    void svgExportReplacesAnExistingFile()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(writePlotSet(dir.path(), 2));
        SvgRender set(nullptr, dir.path(), false);
        // Moves to plot2, which shows that the export takes the current plot and not the first.
        set.right();
        const QString target = out.filePath("plot.svg");
        // The old content is longer than the plot on purpose: overwriting without truncating would
        // leave its tail behind the new SVG.
        QVERIFY(writeText(target, "an older file, longer than the plot itself ........................................"
                                  "................................................................................"
                                  "................................................................................"
                                  "................................................................................"
                                  "................................................................................"));
        QVERIFY(set.saveSvg(target));
        QCOMPARE(readAll(target), readAll(dir.filePath("plot2.svg")));
        // Saving a plot onto itself keeps it.
        QVERIFY(set.saveSvg(dir.filePath("plot2.svg")));
        QVERIFY(readAll(dir.filePath("plot2.svg")).contains(">plot2</text>"));
    }

    // gnuplot's labels: a group that places, colours and anchors a text element.
    static QByteArray label(const QByteArray& transform, const QByteArray& anchor, const QByteArray& text,
                            const QByteArray& extra = QByteArray(), const QByteArray& fill = "black")
    {
        // The text goes in unescaped, so callers pass finished markup such as entities or tspans.
        // The extra string lands inside the opening tag and therefore needs its own leading space.
        return "\t<g transform=\"" + transform + "\" stroke=\"none\" fill=\"" + fill
               + "\" font-family=\"DejaVu Sans\" font-size=\"12.00\"  text-anchor=\"" + anchor + "\"" + extra
               + ">\n\t\t<text>" + text + "</text>\n\t</g>\n";
    }

    void labelsAreTakenOutOnlyWhenUnderstood_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("text"); // the label taken out; empty: left in the SVG
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QPointF>("origin"); // where the label's baseline starts, in the SVG
        QTest::addColumn<QPointF>("along");  // where a point 10 units along that baseline goes
        QTest::addColumn<QColor>("color");
        // The space before 0.5 inside the tspan is dropped from the label. Without rotation, ten
        // units along the baseline add 10 to x: 64.14 becomes 74.14.
        QTest::newRow("tspan naming the font")
            << label("translate(64.14,346.30)", "end", "<tspan font-family=\"DejaVu Sans\" > 0.5</tspan>")
            << "0.5" << int(Qt::AlignRight) << QPointF(64.14, 346.30) << QPointF(74.14, 346.30) << QColor(Qt::black);
        // Covers named, decimal and hexadecimal entities together: &#946; is beta and &#x3b1; is
        // alpha, written as UTF-8 bytes on the expected side. The colour also has spaces inside
        // its parentheses.
        QTest::newRow("plain text, grey, entities")
            << label("translate(414.64,30.91)", "middle", "A &amp; B &lt;x&gt; &#946;&#x3b1;", {}, "rgb( 51,  51,  51)")
            << QString::fromUtf8("A & B <x> \xce\xb2\xce\xb1") << int(Qt::AlignHCenter) << QPointF(414.64, 30.91)
            << QPointF(424.64, 30.91) << QColor(51, 51, 51);
        // Turning by 270 degrees makes the baseline run upwards. In SVG y grows downwards, so ten
        // units along it lower y from 207.21 to 197.21 and leave x alone.
        QTest::newRow("rotated") << label("translate(19.18,207.21) rotate(270)", "middle", "Estimate") << "Estimate"
                                 << int(Qt::AlignHCenter) << QPointF(19.18, 207.21) << QPointF(19.18, 197.21)
                                 << QColor(Qt::black);
        QTest::newRow("start, hex colour") << label("translate(145.08,93.91)", "start", "end of burn-in", {}, "#FF0000")
                                           << "end of burn-in" << int(Qt::AlignLeft) << QPointF(145.08, 93.91)
                                           << QPointF(155.08, 93.91) << QColor(Qt::red);
        // Fills the columns of the rows whose label stays in the SVG. The test returns before it
        // compares them.
        const QPointF none;
        // A label has no field checked here for weight, so bold text stays in the SVG, where its
        // look is kept.
        QTest::newRow("bold: left") << label("translate(1,2)", "start", "B", " font-weight=\"bold\"") << QString()
                                    << 0 << none << none << QColor();
        // The second tspan is raised by its dy, as in an exponent. Joining the two into one plain
        // string would lose that shift.
        QTest::newRow("several tspans: left")
            << label("translate(1,2)", "start", "<tspan>a</tspan><tspan dy=\"-3\">2</tspan>") << QString() << 0
            << none << none << QColor();
        // XML itself does not define &nbsp;, which comes from HTML, so the text cannot be resolved
        // and the element stays.
        QTest::newRow("unknown entity: left") << label("translate(1,2)", "start", "&nbsp;") << QString() << 0 << none
                                              << none << QColor();
        QTest::newRow("scaled: left") << label("translate(1,2) scale(2)", "start", "s") << QString() << 0 << none
                                      << none << QColor();
        // Spelled out by hand because label() fixes the stroke at none.
        QTest::newRow("stroked: left")
            << QByteArray("<g transform=\"translate(1,2)\" stroke=\"red\" fill=\"black\" font-family=\"Arial\" "
                          "font-size=\"12\" text-anchor=\"start\">\n<text>s</text>\n</g>\n")
            << QString() << 0 << none << none << QColor();
        QTest::newRow("not alone in its group: left")
            << QByteArray("<g transform=\"translate(1,2)\" stroke=\"none\" fill=\"black\" font-family=\"Arial\" "
                          "font-size=\"12\" text-anchor=\"start\">\n<path d='M0,0 L1,1'/><text>s</text>\n</g>\n")
            << QString() << 0 << none << none << QColor();
    }
    void labelsAreTakenOutOnlyWhenUnderstood()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(QPointF, origin);
        QFETCH(QPointF, along);
        QFETCH(QColor, color);
        // Stands next to the label and must come through byte for byte, including its single
        // quotes and double spaces.
        const QByteArray line = "<path stroke='black'  d='M72.53,342.40 L81.53,342.40  '/>";
        const QByteArray svg = "<svg viewBox=\"0 0 900 400\">\n<g fill=\"none\">\n" + line + element + "</g>\n</svg>\n";
        std::vector<SvgText::Label> labels;
        const QByteArray left = SvgText::take(svg, labels);
        QVERIFY(left.contains(line));
        if (text.isEmpty()) {
            // A label that is not understood leaves the input unchanged to the byte, so nothing is
            // half removed.
            QCOMPARE(left, svg);
            QVERIFY(labels.empty());
            return;
        }
        QCOMPARE(int(labels.size()), 1);
        QVERIFY(!left.contains("<text>"));
        // The three closing tags belong to the label's group, the outer group and the SVG. Taking
        // out the text element must leave its group in place, or the nesting would break.
        QVERIFY(left.contains("</g>\n</g>\n</svg>")); // the groups stay whole
        const SvgText::Label& l = labels.front();
        QCOMPARE(l.text, text);
        QCOMPARE(int(l.anchor), anchor);
        QCOMPARE(l.color, color);
        QCOMPARE(l.family, QString("DejaVu Sans"));
        QCOMPARE(l.size, 12.0);
        QVERIFY(QLineF(l.place.map(QPointF(0, 0)), origin).length() < 1e-9);
        // The origin alone would not show a wrong angle or scale. A second point ten units along
        // the baseline fixes both.
        QVERIFY(QLineF(l.place.map(QPointF(10, 0)), along).length() < 1e-9);
    }

    // On the page the labels are words where the SVG puts them: a PDF reader finds them,
    // at their anchors, every page in its own plot's words.
    void pdfLabelsAreTextInPlace()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        for (int k = 1; k <= 3; ++k) {
            // The number goes into the file name and into the words, so a page drawn with another
            // plot's labels is caught.
            const QByteArray n = QByteArray::number(k);
            QVERIFY(writeText(dir.filePath("plot" + n + ".svg"),
                              "<svg viewBox=\"0 0 300 200\" xmlns=\"http://www.w3.org/2000/svg\">\n<g>\n"
                                  + label("translate(20,50)", "start", "Left" + n)
                                  + label("translate(150,100)", "middle", "Middle" + n)
                                  + label("translate(280,150)", "end", "<tspan font-family=\"DejaVu Sans\" >Right"
                                                                          + n + "</tspan>")
                                  + "</g>\n</svg>\n"));
            // The plots become 9, 8 and 7 seconds old, so the page order comes from clearly
            // separate times.
            QVERIFY(setModified(dir.filePath("plot" + n + ".svg"), QDateTime::currentDateTime().addSecs(k - 10)));
        }
        SvgRender set(nullptr, dir.path(), false);
        QVERIFY(set.saveAllPdf(out.filePath("all.pdf")));
        set.index(1);
        QVERIFY(set.savePdf(out.filePath("one.pdf")));
        // Gives a null rectangle for a missing word, which the check in the loop below turns into
        // a failure.
        auto find = [](const QList<QPair<QString, QRectF>>& words, const QString& text) {
            for (const auto& w : words)
                if (w.first == text)
                    return w.second;
            return QRectF();
        };
        // Rounds 1 to 3 read the pages of all.pdf. Round 4 reads the single page of one.pdf, which
        // was saved at position 1 and so holds plot2.
        for (int page = 1; page <= 4; ++page) {
            const int k = page <= 3 ? page : 2;
            const auto words = TestSupport::pdfWords(out.filePath(page <= 3 ? "all.pdf" : "one.pdf"), page <= 3 ? page : 1);
            QCOMPARE(words.size(), 3);
            const QString n = QString::number(k);
            const QRectF left = find(words, "Left" + n), middle = find(words, "Middle" + n), right = find(words, "Right" + n);
            QVERIFY(!left.isNull() && !middle.isNull() && !right.isNull());
            // Anchored at the start, the middle and the end; the baseline inside each box.
            QVERIFY2(qAbs(left.left() - 20) < 0.5, qPrintable(QString::number(left.left())));
            QVERIFY2(qAbs(middle.center().x() - 150) < 0.5, qPrintable(QString::number(middle.center().x())));
            QVERIFY2(qAbs(right.right() - 280) < 0.5, qPrintable(QString::number(right.right())));
            // The first pair names its type, and the braced ones after it convert to that. The
            // page has the plot's size, so the SVG's baselines can be compared directly with the
            // boxes.
            for (const auto& [box, baseline] : {std::pair{left, 50.0}, {middle, 100.0}, {right, 150.0}}) {
                // For the baseline at 50 the box must start above 44 and end between 50 and 55:
                // the letters rise over the line and a little room hangs below it.
                QVERIFY2(box.top() < baseline - 6 && box.bottom() > baseline && box.bottom() < baseline + 5,
                         qPrintable(QString("%1..%2").arg(box.top()).arg(box.bottom())));
                QVERIFY(qAbs(box.height() - 14) < 3); // 12-unit type on a page of the plot's size
            }
        }
    }

    void invalidSvgGivesAnEmptyPicture()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(writeText(dir.filePath("plot1.svg"), "")); // a failed gnuplot run
        SvgRender set(nullptr, dir.path(), false);
        // An empty file still counts as a plot. It gets a scene, not null, and the image export
        // succeeds at the requested size.
        QVERIFY(set.current());
        QVERIFY(set.saveImage(out.filePath("x.png"), 50, 40));
        QCOMPARE(QImage(out.filePath("x.png")).size(), QSize(50, 40));
    }
};

// The class with Q_OBJECT is declared in a source file, so the generated .moc has to be included
// here, after the class, for the test to link.
ZARVO_TEST_MAIN(TestSvgRender)
#include "tst_svgrender.moc"
