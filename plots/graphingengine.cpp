/*
 * Draws one trace plot per parameter by running gnuplot in several processes, each writing an SVG
 * file into the run's folder. runTraceplots() prepares a script for every title and starts the
 * first ones; from then on finished() records each result, starts the next run and reports the end
 * once all are drawn. One process slot, kWanted, is reserved for plots asked for through
 * drawFirst(), and the others work through the waiting list in order. Plot numbers count from 1,
 * while the lists behind them are indexed from 0. stop() and startFailed() end a generation early.
 */
#include "graphingengine.h"

#include "plotsettings.h"
#include "svgrender.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/resource.h>

namespace {

const QString kCantParse = QStringLiteral("Can't parse label setting to text!");

// Lines of a file as readLine() sees them: a last line without a line feed counts too.
qint64 countLines(const QString& path)
{
    // Counts line feeds in blocks and remembers the last byte read. "a\nb" has one line feed and
    // does not end in one, so it counts as 2; starting with last as '\n' makes an empty file count
    // as 0.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    char last = '\n';
    char buffer[1 << 16];
    for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;) {
        for (qint64 i = 0; i < n; ++i)
            lines += buffer[i] == '\n' ? 1 : 0;
        last = buffer[n - 1];
    }
    return last == '\n' ? lines : lines + 1;
}

} // namespace

// The processes are children of this object and are reused from plot to plot. The titles are read
// here once, and their number decides how many plots a later generation has.
GraphingEngine::GraphingEngine(QObject* parent, QString path)
    : QObject(parent)
    , _dir(path)
{
    for (int p = 0; p < kProcesses; ++p) {
        auto* process = new QProcess(this);
        _processes[p] = process;
        // The plots nobody waits for are drawn at a lower priority, so that the one the
        // user waits for, the other plot kinds and the window itself come first; not the
        // lowest, which on a busy machine would starve them.
        if (p != kWanted)
            lowerPriority(process, 5);
        connect(process, &QProcess::finished, this, &GraphingEngine::finished);
        // Only a failed start needs handling here: a process that crashes after starting also
        // emits finished(), which deals with it.
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                startFailed();
        });
    }

    _titles = readTitles(path);
}

void GraphingEngine::lowerPriority(QProcess* process, int niceness)
{
    // The modifier runs in the child process before gnuplot is executed, so the priority of this
    // application is untouched. Code there must be limited to calls that are allowed between fork
    // and exec.
    process->setChildProcessModifier([niceness] { ::setpriority(PRIO_PROCESS, 0, niceness); });
}

// The position of a line after the header is its parameter number, so a blank line in the middle
// still takes a number; only trailing ones are removed. A file that cannot be opened gives no
// titles, and therefore no plots.
QStringList GraphingEngine::readTitles(const QString& folder)
{
    QStringList titles;
    QFile file(QDir(folder).filePath(QStringLiteral("labels.dat")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Unable to open labels file";
        return titles;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    in.readLine(); // header
    QStringList lines;
    while (!in.atEnd())
        lines << in.readLine();
    // Blank lines after the last parameter name no column.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    for (int k = 1; k <= lines.size(); ++k)
        titles << title(labelFields(lines.at(k - 1)), k);
    return titles;
}

GraphingEngine::~GraphingEngine()
{
    stop();
}

// The signals are disconnected before the kill because waitForFinished() would otherwise deliver
// finished() into this object. The constructor alone connects them, so after stop() the object
// hears nothing more from its processes. Each wait is limited to three seconds.
void GraphingEngine::stop()
{
    // A run still going must neither outlive us nor call back into a dead generator, nor
    // write into a file that a later generation in the same folder is writing.
    _busy = false;
    _waiting.clear();
    _wanted = 0;
    for (QProcess* process : _processes) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Three levels above the executable's folder: an executable in /a/b/c/d uses /a/graphing/gnuplot.
// startFailed() tidies the path before showing it.
QString GraphingEngine::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../../graphing/gnuplot");
}

// Cuts the line at double quotes, drops the single blanks between fields and then the piece after
// the last quote. A line with "y", "Beta" and "x" in quotes followed by 3 gives y, Beta and x.
// Something must follow the last quote, or the last field would be dropped in its place. At most
// three fields come back.
QStringList GraphingEngine::labelFields(const QString& line)
{
    QStringList pieces;
    const QStringList cut = line.trimmed().split(QLatin1Char('"'), Qt::SkipEmptyParts);
    for (const QString& piece : cut)
        if (piece != QLatin1String(" "))
            pieces << piece;
    if (!pieces.isEmpty())
        pieces.removeLast();
    return pieces.mid(0, 3);
}

// Returns two lines, the description and "Parameter k". The first field is the outcome, the second
// the kind of parameter and the third its detail. The tests run in order and several overlap, so a
// new kind must be placed before any broader test that would also accept it.
QString GraphingEngine::title(const QStringList& fields, int k)
{
    const QString second = QStringLiteral("Parameter ") + QString::number(k);
    if (fields.size() < 3) {
        // Not a full label: the outcome's name alone, or only the parameter's number.
        const QString t = fields.isEmpty() ? QString() : fields.first().toUpper().simplified();
        return t.isEmpty() ? second : t + QLatin1Char('\n') + second;
    }
    const QString& f1 = fields.at(0);
    const QString& f2 = fields.at(1);
    const QString& f3 = fields.at(2);
    QString t = f1.toUpper();

    static const QRegularExpression reLevelOn(QStringLiteral("(#\\d*)\\s~\\s(.+)"));
    static const QRegularExpression reLevelVar(QStringLiteral("Var\\((#\\d+)\\)"));
    static const QRegularExpression reLevelCov(QStringLiteral("Cov\\((#\\d+),(#\\d+)\\)"));
    static const QRegularExpression rePair(QStringLiteral("L(\\d\\s)(.+),\\s(.+)"));
    static const QRegularExpression reOne(QStringLiteral("L(\\d\\s)(.+)"));
    const QString residualVar = QStringLiteral("Residual Var.");
    QRegularExpressionMatch m;

    if (f3 == QLatin1String("Intercept") && f2 == QLatin1String("Beta")) {
        // An intercept is also of the kind "Beta", so it has to be recognised before the general
        // regression case below.
        t += QStringLiteral(" intercept");
    } else if (f2 == QLatin1String("Beta")) {
        t += QStringLiteral(" regressed on ") + f3.toUpper();
    } else if (f2 == QLatin1String("Standardized Beta")) {
        t += QStringLiteral(" regressed on (standardized) ") + f3.toUpper();
    } else if (f2 == QLatin1String("Odds Ratio")) {
        t += QStringLiteral(" regressed on (odds ratio) ") + f3.toUpper();
    } else if (f2 == QLatin1String("Rate Ratio")) {
        // Count outcomes' exp(b), titled as odds ratios are.
        t += QStringLiteral(" regressed on (rate ratio) ") + f3.toUpper();
    } else if (f2 == QLatin1String("Dispersion")) {
        t += QStringLiteral(" dispersion");
    } else if (f2 == QLatin1String("R2")) {
        t += QStringLiteral(": Proportion of variance explained by ") + f3;
    } else if (f2.contains(QLatin1String("Level-")) && f3 != residualVar) {
        // For outcome y, kind "Level-2" and detail "#1 ~ x" the captures are "#1" and "x", giving
        // "Y#1 regressed on X at level-2". The residual variance is kept out of this branch by the
        // condition above and handled in the next one.
        if ((m = reLevelOn.match(f3)).hasMatch())
            t += m.captured(1) + QStringLiteral(" regressed on ") + m.captured(2).toUpper() + QStringLiteral(" at ")
                 + f2.toLower();
        else if ((m = reLevelVar.match(f3)).hasMatch())
            t += m.captured(1) + QLatin1Char(' ') + f2.toLower() + QStringLiteral(" residual variance");
        else if ((m = reLevelCov.match(f3)).hasMatch())
            t = f2 + QStringLiteral(" residual covariance between ") + t + m.captured(1) + QStringLiteral(" and ") + t
                + m.captured(2);
        else
            t += QStringLiteral(" regressed on ") + f3.toUpper() + QStringLiteral(" at ") + f2.toLower();
    } else if (f2.contains(QLatin1String("Level-"))) {
        t += QLatin1Char(' ') + f2.toLower() + QStringLiteral(" residual variance");
    } else if (f2 == QLatin1String("Variance") || f2 == QLatin1String("Standard Deviation")) {
        // Both kinds share the branches below and differ only in wording: where variances speak of
        // a covariance, standard deviations speak of a correlation.
        const bool variance = f2 == QLatin1String("Variance");
        const QString intercept = variance ? QStringLiteral(" intercept variance")
                                           : QStringLiteral(" intercept standard deviation");
        if (f3 == QLatin1String("L2 Intercept (i)")) {
            t += QStringLiteral(" level-2") + intercept;
        } else if (f3 == QLatin1String("L3 Intercept (i)")) {
            t += QStringLiteral(" level-3") + intercept;
        } else if (variance && f3 == residualVar) {
            t += QStringLiteral(" residual variance");
        } else if (!variance && f3 == QLatin1String("Residual SD")) {
            t += QStringLiteral(" residual standard deviation");
        } else if ((m = rePair.match(f3)).hasMatch()) {
            // Pairs are tested before single names because the single pattern would match a pair
            // too. "L2 (i), x" captures "2 ", "(i)" and "x" and becomes "level-2 covariance
            // between intercept and X".
            const QString between = variance ? QStringLiteral(" covariance between ")
                                             : QStringLiteral(" correlation between ");
            if (m.captured(2) == QLatin1String("(i)"))
                t += QStringLiteral(" level-") + m.captured(1) + between + QStringLiteral("intercept and ")
                     + m.captured(3).toUpper();
            else
                t += QStringLiteral(" level-") + m.captured(1) + between + m.captured(2).toUpper()
                     + QStringLiteral(" and ") + m.captured(3).toUpper();
        } else if ((m = reOne.match(f3)).hasMatch()) {
            // The first capture includes the blank after the digit; the doubled blank this leaves
            // in the title is removed by simplified() at the end.
            t += QStringLiteral(" level-") + m.captured(1)
                 + (variance ? QStringLiteral(" slope variance of ") : QStringLiteral(" slope standard deviation of "))
                 + m.captured(2).toUpper();
        } else {
            // An unrecognised detail is logged and shown as it stands, so the plot still gets a
            // title.
            qDebug().noquote() << kCantParse;
            t += QLatin1Char(' ') + f2 + QLatin1Char(' ') + f3;
        }
    } else if (f2 == QLatin1String("Grand Mean")) {
        t += QLatin1Char(' ') + f2.toLower();
    } else if (f2.contains(QLatin1String("Grand Mean"))) {
        // "Grand Mean" is 10 characters long; what follows it is kept, so "Grand Mean #2" for y
        // gives "Y #2 grand mean".
        t += f2.mid(10) + QStringLiteral(" grand mean");
    } else if (f2 == QLatin1String("Threshold")) {
        // Drops the first three characters of the detail: "abc2" would leave "2".
        t += QStringLiteral(" threshold ") + f3.mid(3);
    } else if (f2 == QLatin1String("Covariance")) {
        // The engine's latent variables: a variance (the variable with itself) or a covariance.
        t += f3.toUpper() == t ? QStringLiteral(" variance") : QStringLiteral(" covariance with ") + f3.toUpper();
    }
    // A kind that none of the tests above knows leaves just the outcome's name on the first line.
    return t.simplified() + QLatin1Char('\n') + second;
}

QStringList GraphingEngine::failures() const
{
    // In parameter order, whichever run ended first.
    QStringList out;
    for (auto it = _failures.cbegin(); it != _failures.cend(); ++it)
        out << QStringLiteral("plot %1: %2").arg(it.key()).arg(it.value());
    return out;
}

// Makes a double-quoted gnuplot literal from any text. Only a short list of plain characters
// passes through; other bytes, among them quotes, backslashes and dollar signs, become octal
// escapes, so the text cannot end the literal early. The result is pure ASCII and does not depend
// on the encoding used for the process arguments.
QString GraphingEngine::gnuplotString(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        // Control characters other than the line feed become their visible Unicode symbols: a tab,
        // 0x09, turns into U+2409. Delete lies outside that run and has its own symbol.
        const ushort u = c.unicode();
        if (u == '\n')
            clean += c;
        else if (u < 0x20)
            clean += QChar(0x2400 + u);
        else if (u == 0x7f)
            clean += QChar(0x2421);
        else
            clean += c;
    }
    const QByteArray bytes = clean.toUtf8();
    QString out = QStringLiteral("\"");
    out.reserve(bytes.size() * 2 + 2);
    // gnuplot reads every digit after a backslash into the octal number, so a digit that
    // follows an octal escape is escaped too.
    bool afterOctal = false;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool digit = b >= '0' && b <= '9';
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (digit && !afterOctal) || b == ' ' || b == '.'
            || b == ',' || b == ':' || b == '-' || b == '_' || b == '/' || b == '(' || b == ')' || b == '+'
            || b == '=') {
            out += QLatin1Char(char(b));
            afterOctal = false;
        } else if (b == '\n') {
            out += QStringLiteral("\\n");
            afterOctal = false;
        } else {
            out += QLatin1Char('\\');
            // Always three octal digits per byte. "%5" becomes \045\065: '%' is 0x25, and the 5
            // after it is escaped as well so that it cannot be read as part of the number. A
            // letter such as é is two bytes in UTF-8 and gives \303\251.
            out += QLatin1Char(char('0' + ((b >> 6) & 7)));
            out += QLatin1Char(char('0' + ((b >> 3) & 7)));
            out += QLatin1Char(char('0' + (b & 7)));
            afterOctal = true;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Writes one gnuplot plot command that loops over pieces of at most kMaxPathPoints steps. first
// and last are point indices from 0, and a last of -1 means the end of the file. For one chain,
// file is the whole quoted file name; for several it is the quoted base, to which gnuplot itself
// appends the chain number and ".csv".
QString GraphingEngine::piecewisePlot(const QString& file, int chains, const QString& column, int first, int last,
                                      int pieces)
{
    // Each piece ends on the point where the next begins, so the line stays whole.
    const QString p = QString::number(kMaxPathPoints);
    // gnuplot evaluates these bounds for each j. With first 0 and P points per piece, piece 0
    // covers points 0 to P and piece 1 covers P to 2P.
    const QString from = QStringLiteral("(%1+j*%2)").arg(first).arg(p);
    QString to = QStringLiteral("(%1+(j+1)*%2)").arg(first).arg(p);
    // The final piece would usually run past the chosen end, so its upper bound is held at last.
    if (last >= 0)
        to = QStringLiteral("(%1<%2?%1:%2)").arg(to).arg(last);
    const QString pieceLoop = QStringLiteral("for [j=0:%1] ").arg(pieces - 1);
    const QString every = QStringLiteral(" every ::") + from + QStringLiteral("::") + to + QStringLiteral(" using 1:")
                          + column;
    if (chains < 2)
        return QStringLiteral("plot ") + pieceLoop + file + every + QStringLiteral(" with lines lw 2 lt -1");
    // Only piece 0 carries the chain's title, so the key lists each chain once however many pieces
    // it has.
    return QStringLiteral("plot for [i=1:%1] ").arg(chains) + pieceLoop + file + QStringLiteral(".i.'.csv'") + every
           + QStringLiteral(" with lines lw 1 lt i title (j==0 ? 'Chain '.i : '');");
}

// The arrow spans the full height because its y values are given in graph coordinates, 0 at the
// bottom and 1 at the top. The trailing "; " lets the text be placed before further commands.
QString GraphingEngine::burnInMark(int burnIn)
{
    return QStringLiteral("set arrow from %1, graph 0 to %1, graph 1 nohead front lw 1.5 dt 2 lc rgb 'gray20'; "
                          "set label 'end of burn-in' at %1, graph 1 left offset 0.5,-1 front textcolor rgb 'gray20'; ")
        .arg(burnIn);
}

// Counts from 1 up to the first gap: with files 1, 2 and 4 present the result is 2.
int GraphingEngine::chainFiles(const QString& base)
{
    int n = 0;
    while (QFile::exists(base + QString::number(n + 1) + QStringLiteral(".csv")))
        ++n;
    return n;
}

// Starts a generation and returns at once; progress arrives through did_drawPlot and did_finish,
// errors through did_sendErr. A call during a running generation returns false and changes
// nothing. The folder and titles come from the constructor, and fileName is the base to which a
// chain number and ".csv" are added.
bool GraphingEngine::runTraceplots(QString const& fileName, int /*nchains*/, PlotSettings const* settings)
{
    if (_busy)
        return false;
    _busy = true;
    _scripts.clear();
    _failures.clear();
    _index = 0;
    _waiting.clear();
    _wanted = 0;
    _drawn.clear();
    _drawnCount = 0;
    _lastExit = 0;

    const QString path = _dir.filePath(fileName).trimmed();
    if (path.isEmpty()) {
        sendErr(QStringLiteral("Data  File Name is Empty"));
        return false;
    }
    if (!QFile::exists(path + QStringLiteral("1.csv"))) {
        sendErr(QStringLiteral("Data File Name doesn't exist"));
        return false;
    }
    // The length of the first chain's file stands for all chains when the iteration range is
    // checked.
    const qint64 lines = countLines(path + QStringLiteral("1.csv"));

    // Every chain the engine wrote is drawn, whatever count the syntax text seems to give;
    // the plot settings may still ask for fewer.
    const int written = chainFiles(path);
    int chains = written;
    // A setting of -1 means all chains. With 4 files, a setting of 2 draws 2, and a setting of 6
    // exceeds what exists and draws 4.
    const int wanted = settings->numberOfChains();
    if (wanted != -1 && wanted <= written)
        chains = wanted;

    int start = settings->startIterations();
    int stop = settings->stopIterations();
    if (start >= lines) {
        qDebug().noquote() << "Error! Beginning iterations is greater than requested iterations. Defaulting to 1.";
        start = 1;
    }
    if (stop >= lines) {
        qDebug().noquote() << "Error! Ending iterations is greater than requested iterations. Defaulting to Max iter.";
        stop = -1;
    }

    // This is the quoted base name without a chain number; gnuplot completes it in its loop over
    // i.
    const QString data = gnuplotString(path);
    const QString head = QStringLiteral("set datafile separator ','; ") + QStringLiteral("set encoding utf8;")
                         + QStringLiteral("set terminal svg size %1,%2 dynamic background rgb 'white'; ")
                               .arg(settings->plotWidth())
                               .arg(settings->plotHeight());
    // Several chains get a legend that names them, outside the lines it would hide.
    QString labels = QStringLiteral("set ylabel 'Estimate'; set xlabel 'Iterations'; ")
                     + (chains < 2 ? QStringLiteral("set key off; ") : QStringLiteral("set key outside right top; "))
                     + QStringLiteral("set grid; ")
                     + (start == 1 ? QStringLiteral("set xrange[1:]; set xtics add; ") : QString());
    // Where burn-in ends, when the drawn iterations reach past it.
    const qint64 last = stop == -1 ? lines : stop;
    // The mark is added only when burn-in ends inside the drawn range: with iterations 101 to 500,
    // a burn-in of 200 is marked and one of 50 or 500 is not.
    if (_burnIn > 0 && _burnIn >= start && _burnIn < last)
        labels += burnInMark(_burnIn);
    QString range;
    if (!(start == 1 && stop == -1)) {
        // gnuplot counts points from 0 and includes both ends, so iterations 101 to 500 become
        // "every ::100::499".
        range = QStringLiteral("every ::") + QString::number(start - 1);
        if (stop != -1)
            range += QStringLiteral("::") + QString::number(stop - 1);
        range += QLatin1Char(' ');
    }

    // A line of more points than an SVG reader takes in one path is drawn in pieces.
    const qint64 drawn = (stop == -1 ? lines : stop) - start + 1;
    // Rounds up: exactly kMaxPathPoints points are one piece, and one point more makes two.
    const int pieces = int((drawn + kMaxPathPoints - 1) / kMaxPathPoints);
    for (int k = 1; k <= _titles.size(); ++k) {
        // Column 1 supplies the x values, so parameter k is found in column k + 1.
        const QString column = QString::number(k + 1);
        QString plot;
        if (pieces > 1)
            plot = piecewisePlot(chains < 2 ? gnuplotString(path + QStringLiteral("1.csv")) : data, chains, column,
                                 start - 1, stop == -1 ? -1 : stop - 1, pieces);
        else if (chains < 2)
            plot = QStringLiteral("plot ") + gnuplotString(path + QStringLiteral("1.csv")) + QLatin1Char(' ') + range
                   + QStringLiteral("using 1:")
                   + column + QStringLiteral(" with lines lw 2 lt -1");
        else
            plot = QStringLiteral("plot for [i=1:") + QString::number(chains) + QStringLiteral("] ") + data
                   + QStringLiteral(".i.'.csv' ") + range + QStringLiteral("using 1:") + column
                   + QStringLiteral(" with lines lw 1 lt i title 'Chain '.i;");
        // "noenhanced" prints underscores and carets in variable names as they are, where gnuplot
        // would otherwise read them as subscripts and superscripts.
        _scripts << head + QStringLiteral("set title ") + gnuplotString(_titles.at(k - 1)) + QStringLiteral(" noenhanced;")
                        + labels + plot;
    }

    if (_scripts.isEmpty()) {
        // Nothing to draw: the generation is over before it began. Queued, so that a
        // caller who connects after this call still hears of it.
        _busy = false;
        QMetaObject::invokeMethod(this, [this] { emit did_finish(0); }, Qt::QueuedConnection);
        return true;
    }
    // Plot 1 is left out of the list because it goes straight to the reserved slot below.
    for (int k = 2; k <= _scripts.size(); ++k)
        _waiting << k;
    // Sized before the first start, since finished() writes into it by plot number.
    _drawn = QList<bool>(_scripts.size(), false);
    // The first plot is the one a pane shows first.
    startPlot(kWanted, 1);
    // Each call fills one idle slot. A failed start may be reported while still inside the loop
    // and clears _busy, which ends it.
    for (int p = 0; p < kProcesses && _busy && !_waiting.isEmpty(); ++p)
        traceplot();
    return true;
}

// Gives the first waiting plot to the first idle slot other than kWanted, or does nothing if none
// is free. The reserved slot stays out of this even when idle, so that a plot asked for can start
// at once.
void GraphingEngine::traceplot()
{
    if (!_busy || _waiting.isEmpty())
        return;
    for (int p = 0; p < kProcesses; ++p)
        if (p != kWanted && _drawing[p] == 0) {
            startPlot(p, _waiting.takeFirst());
            return;
        }
}

// The slot must be idle. It is marked with k before the process starts, because startFailed()
// looks for marked slots to find the error. Output goes straight into the SVG file, replacing an
// earlier one, while the error output stays readable for finished().
void GraphingEngine::startPlot(int slot, int k)
{
    const QStringList arguments{QStringLiteral("-e"), _scripts.at(k - 1)};
    ++_index;
    _drawing[slot] = k;
    QProcess* process = _processes[slot];
    process->setStandardOutputFile(_dir.path() + QStringLiteral("/plot") + QString::number(k) + QStringLiteral(".svg"),
                                   QIODevice::Truncate);
    process->start(program(), arguments, QIODevice::ReadWrite);
}

// Moves plot k ahead of the others if it is still waiting; one that is drawing, drawn or already
// next in line is left alone. If the reserved slot is drawing 3 while 7 is next, a call for 9 puts
// 7 at the front of the waiting list and makes 9 next.
void GraphingEngine::drawFirst(int k)
{
    if (!_busy || !_waiting.contains(k))
        return;
    _waiting.removeOne(k);
    if (_drawing[kWanted] == 0) {
        startPlot(kWanted, k);
        return;
    }
    // Only the latest wish waits for the run of wanted plots; an earlier one goes back to
    // the front of the others.
    if (_wanted != 0)
        _waiting.prepend(_wanted);
    _wanted = k;
}

// The slot is found from the sending process, and the slot tells which plot has ended. A report
// that comes after the generation was ended, or from a slot without a plot, is ignored.
void GraphingEngine::finished(int exitCode)
{
    auto* process = qobject_cast<QProcess*>(sender());
    int slot = 0;
    while (slot < kProcesses && _processes[slot] != process)
        ++slot;
    if (!_busy || slot == kProcesses || _drawing[slot] == 0)
        return;
    const int k = _drawing[slot];
    // Freed before the next start, because traceplot() takes 0 as the sign of an idle slot.
    _drawing[slot] = 0;
    // A failed plot does not stop the generation. gnuplot's own message is kept if there is one,
    // otherwise the crash or exit code.
    if (exitCode != 0 || process->exitStatus() != QProcess::NormalExit) {
        QString said = QString::fromUtf8(process->readAllStandardError()).trimmed();
        if (said.isEmpty())
            said = process->exitStatus() != QProcess::NormalExit ? QStringLiteral("gnuplot crashed")
                                                                 : QStringLiteral("gnuplot exit code %1").arg(exitCode);
        _failures.insert(k, said);
    }
    // The exit code reported at the end is that of the highest-numbered plot, which need not be
    // the last one to end.
    if (k == _scripts.size())
        _lastExit = exitCode;
    // Failed plots count as drawn too; otherwise the total would never be reached and did_finish
    // would not come.
    _drawn[k - 1] = true;
    ++_drawnCount;
    // The next run starts before the signal goes out, so drawing continues while receivers deal
    // with the finished plot. The reserved slot takes only a plot that was asked for and otherwise
    // stays idle.
    if (slot != kWanted) {
        traceplot();
    } else if (_wanted != 0) {
        startPlot(kWanted, _wanted);
        _wanted = 0;
    }
    emit did_drawPlot(k);
    // _busy is tested again because a receiver of did_drawPlot may have called stop().
    if (_drawnCount < _scripts.size() || !_busy)
        return;
    QStringList names;
    for (int n = 1; n <= _scripts.size(); ++n)
        names << QStringLiteral("plot%1.svg").arg(n);
    SvgRender::stampDisplayOrder(_dir, names);
    // Cleared before the signal, so that a receiver can start the next generation directly from
    // it.
    _busy = false;
    emit did_finish(_lastExit);
}

void GraphingEngine::sendErr(QString const& message)
{
    emit did_sendErr(message);
}

// The first failure ends the whole generation; further reports find _busy cleared and return at
// once.
void GraphingEngine::startFailed()
{
    if (!_busy)
        return;
    // No run will report its end, so no later script could start: end the generation here.
    _busy = false;
    _waiting.clear();
    _wanted = 0;
    QString error;
    for (int p = 0; p < kProcesses; ++p) {
        // A slot that has a plot but no running process is the one that failed. Its message is
        // read before the kills below, after which the other processes would be stopped as well.
        if (_drawing[p] != 0 && _processes[p]->state() == QProcess::NotRunning)
            error = _processes[p]->errorString();
        _drawing[p] = 0;
    }
    for (QProcess* process : _processes)
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    const QString message = QStringLiteral("Unable to start the plotting program %1: %2")
                                .arg(QDir::cleanPath(program()), error);
    qDebug().noquote() << message;
    // Queued because a start can fail inside runTraceplots() itself, before the caller has had a
    // chance to connect.
    QMetaObject::invokeMethod(this, [this, message] { sendErr(message); }, Qt::QueuedConnection);
}
