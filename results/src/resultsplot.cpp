/*
 * Paints a two-panel picture of a path run at any size: a title and summary, an upper panel of
 * target and actual positions with their path order and error lines, and a lower panel of per-row
 * error bars. Geometry derives the fonts and panel rectangles from the size, and paint and areas
 * both use it so their rectangles agree. Above detailedRows rows, paintManyPositions and
 * paintManyErrors replace the per-row drawing and draw only what distinct pixels can show. Any
 * angle without a usable number is left out of every layer, and the summary counts such cells.
 * savePng and saveSvg pass paint to the plot helpers.
 */
#include <halvik/results/errorcolumns.h>
#include <halvik/results/plotsupport.h>
#include <halvik/results/resultsplot.h>

#include <QtCore/QRectF>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace halvik::results {

using namespace paths;

using namespace halvik::plot;

using paths::PathRow;

namespace {

const QColor targetColor(31, 119, 180);
const QColor actualColor(255, 127, 14);
const QColor errorColor(214, 39, 40);
const QColor pathColor(150, 150, 150);
const QColor azimuthBarColor(31, 119, 180);
const QColor elevationBarColor(44, 160, 44);

struct Point
{
    double az;
    double el;
};

/// A position from two angles, when both hold numbers their fields hold.
std::optional<Point> position(const AngleRow& row, int azimuth, int elevation)
{
    const auto az = row.usable(azimuth);
    const auto el = row.usable(elevation);
    if (!az || !el) {
        return std::nullopt;
    }
    return Point{*az, *el};
}

std::optional<Point> target(const AngleRow& row)
{
    return position(row, TargetAzimuth, TargetElevation);
}

std::optional<Point> actual(const AngleRow& row)
{
    return position(row, ActualAzimuth, ActualElevation);
}

/// Angle cells that hold something no device could have been sent or report (inf, nan, 1e300,
/// text): the picture leaves them out and says how many.
int unusableCells(const std::vector<AngleRow>& rows)
{
    int count = 0;
    for (const AngleRow& row : rows) {
        for (int a = 0; a < AngleColumnCount; ++a) {
            // A cell counts when it holds text that gave no usable number; empty cells do not
            // count.
            count += row.has(a) && !row.usable(a) ? 1 : 0;
        }
    }
    return count;
}

/// Above this many rows a bar is narrower than a pixel and markers pile up: the picture draws
/// what its pixels can show instead of every row.
constexpr std::size_t detailedRows = 5000;
/// At most this many distinct path steps and error lines are drawn each; past it the area they
/// cover is already solid.
constexpr std::size_t maxDistinctLines = 50000;

/// Places already drawn on, in cells of a few pixels.
class Occupied
{
public:
    // One extra column and row hold points on the right and bottom edges, and a cell under a pixel
    // is raised to one: a 100×50 area with cell 0.5 gets 101×51 cells.
    Occupied(const QRectF& area, double cell)
        : area(area)
        , cell(std::max(cell, 1.0))
        , columns(static_cast<int>(area.width() / this->cell) + 1)
        , rows(static_cast<int>(area.height() / this->cell) + 1)
        , taken(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), false)
    {}

    /// True the first time a point lands in its cell; false for later ones and points outside.
    bool claim(QPointF p)
    {
        const int c = static_cast<int>((p.x() - area.left()) / cell);
        const int r = static_cast<int>((p.y() - area.top()) / cell);
        if (c < 0 || r < 0 || c >= columns || r >= rows) {
            return false;
        }
        // Row-major index: row r starts at r × columns.
        auto slot = taken.begin() + static_cast<std::ptrdiff_t>(r) * columns + c;
        if (*slot) {
            return false;
        }
        *slot = true;
        return true;
    }

private:
    QRectF area;
    double cell;
    int columns;
    int rows;
    std::vector<bool> taken;
};

/// Lines between whole pixels, each kept once whichever way it runs.
class DistinctLines
{
public:
    /// False when the line is a point, was added before, or the set is full.
    bool add(QPointF a, QPointF b)
    {
        auto pa = packed(a);
        auto pb = packed(b);
        // Once maxDistinctLines keys are held, every further line is refused, new ones included.
        if (pa == pb || seen.size() >= maxDistinctLines) {
            return false;
        }
        if (pb < pa) {
            std::swap(pa, pb);
        }
        // The smaller endpoint goes in the high 32 bits and the larger in the low ones, so a→b and
        // b→a give the same key.
        if (!seen.insert((pa << 32) | pb).second) {
            return false;
        }
        // The stored line keeps the unrounded endpoints of the first copy added.
        lines.emplace_back(a, b);
        return true;
    }
    const std::vector<QLineF>& all() const { return lines; }

private:
    static std::uint64_t packed(QPointF p)
    {
        // Rounds to the nearest pixel, clamps to −1…65534 and adds one so that each coordinate
        // fits 16 bits: x = 12.4, y = −7 packs as (13 << 16) | 0. Points past the range share the
        // edge value.
        const auto x =
            static_cast<std::uint16_t>(std::lround(std::clamp(p.x(), -1.0, 65534.0)) + 1);
        const auto y =
            static_cast<std::uint16_t>(std::lround(std::clamp(p.y(), -1.0, 65534.0)) + 1);
        return (static_cast<std::uint64_t>(x) << 16) | y;
    }

    std::unordered_set<std::uint64_t> seen;
    std::vector<QLineF> lines;
};

/// The positions panel of many rows: the same layers in the same order as for a few, each
/// path step, error line and marker drawn once per place it lands.
void paintManyPositions(QPainter& p, const std::vector<AngleRow>& rows, const Frame& positions,
                        double line)
{
    // Path steps join consecutive usable targets; a row without a target is skipped, so the path
    // runs straight between the targets on either side of it.
    DistinctLines order;
    std::optional<QPointF> previous;
    DistinctLines errorLines;
    for (const AngleRow& row : rows) {
        const auto t = target(row);
        if (!t) {
            continue;
        }
        const QPointF at = positions.map(t->az, t->el);
        if (previous) {
            order.add(*previous, at);
        }
        previous = at;
        if (const auto a = actual(row)) {
            // An error line is added only when both target and actual are usable.
            errorLines.add(at, positions.map(a->az, a->el));
        }
    }
    p.setPen(QPen(pathColor, 1.0, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    // The layers go in the same order as the detailed branch of paint: path, error lines, targets,
    // then actuals on top.
    p.drawLines(order.all().data(), static_cast<int>(order.all().size()));
    p.setPen(QPen(errorColor, std::max(1.5, line * 0.12)));
    p.drawLines(errorLines.all().data(), static_cast<int>(errorLines.all().size()));
    // Cells of about a marker's radius: a marker covers its cell, so none is lost, the
    // outermost included.
    const double cell = line * 0.8 * 0.3;
    // Targets and actuals get separate grids, so an actual in a cell already used by a target is
    // still drawn.
    Occupied targets(positions.area, cell);
    for (const AngleRow& row : rows) {
        if (const auto t = target(row)) {
            const QPointF at = positions.map(t->az, t->el);
            if (targets.claim(at)) {
                drawMarker(p, Marker::Circle, targetColor, at, line * 0.8);
            }
        }
    }
    Occupied actuals(positions.area, cell);
    for (const AngleRow& row : rows) {
        if (const auto a = actual(row)) {
            const QPointF at = positions.map(a->az, a->el);
            if (actuals.claim(at)) {
                drawMarker(p, Marker::Dot, actualColor, at, line * 0.8);
            }
        }
    }
}

/// The error panel of many rows: per pixel column the largest error of its rows on each axis,
/// the larger bar behind the smaller, so that every peak shows.
void paintManyErrors(QPainter& p, const std::vector<AngleRow>& rows, const Frame& errors)
{
    const std::vector<ErrorColumn> columns = errorColumns(rows, errors.area.width());
    p.save();
    // Whole pixel columns: blended edges would tint every bar's colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRect(errors.area, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    const auto bar = [&](std::size_t c, double e, const QColor& color) {
        if (e < 0.0) {
            return;
        }
        // Each bar is one pixel wide from the floored left edge plus its column index, so bars
        // land on whole pixels with antialiasing off.
        const double x = std::floor(errors.area.left()) + static_cast<double>(c);
        p.setBrush(color);
        // Only the y of the mapped point is used; errors.x.lo just fills the x argument.
        p.drawRect(QRectF(QPointF(x, errors.map(errors.x.lo, e).y()),
                          QPointF(x + 1.0, errors.area.bottom())));
    };
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const double az = columns[c].azimuth;
        const double el = columns[c].elevation;
        // The larger bar is drawn first so the smaller one on top stays visible; on a tie azimuth
        // goes first and elevation covers it.
        if (az >= el) {
            bar(c, az, azimuthBarColor);
            bar(c, el, elevationBarColor);
        } else {
            bar(c, el, elevationBarColor);
            bar(c, az, azimuthBarColor);
        }
    }
    p.restore();
}

QString degrees(double value)
{
    // Six significant digits with a degree sign: 12.3456789 gives "12.3457°".
    return QString::number(value, 'g', 6) + QChar(0x00B0);
}

} // namespace

// PathRows are converted to AngleRows once here, so each paint reuses them.
ResultsPlot::ResultsPlot(const std::vector<PathRow>& rowsIn, QString titleIn)
    : rows(angleRows(rowsIn))
    , title(std::move(titleIn))
{}

ResultsPlot::ResultsPlot(std::vector<AngleRow> rowsIn, QString titleIn)
    : rows(std::move(rowsIn))
    , title(std::move(titleIn))
{}

/// Where the picture's parts go at one size: fonts, the text lines and the two panels' areas.
struct ResultsPlot::Geometry
{
    QFont font;
    QFont titleFont;
    QFont panelFont;
    double line = 0.0;
    double margin = 0.0;
    double titleHeight = 0.0;
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottomSpace = 0.0;
    double upperHeight = 0.0;
    double panelTitle = 0.0;
    double lowerTop = 0.0;
    double h = 0.0;

    QRectF positionsArea() const;
    QRectF errorsArea() const;
};

// Font pixel size is the smaller of width/75 and height/56, at least 11: 1500×900 gives min(20,
// 16.07) → 16 px text and 16.07 × 1.35 → 22 px title. Every other space is a multiple of the text
// line height.
ResultsPlot::Geometry ResultsPlot::geometry(const QFont& base, QPaintDevice* device, QSize size)
{
    Geometry g;
    const double w = size.width();
    g.h = size.height();
    const double fontPx = std::max(11.0, std::min(w / 75.0, g.h / 56.0));
    g.font = base;
    // The generic family, so that SVG viewers pick a sans-serif font too.
    g.font.setFamily(QStringLiteral("sans-serif"));
    g.font.setPixelSize(static_cast<int>(std::lround(fontPx)));
    g.titleFont = g.font;
    g.titleFont.setPixelSize(static_cast<int>(std::lround(fontPx * 1.35)));
    g.titleFont.setBold(true);
    g.panelFont = g.font;
    g.panelFont.setBold(true);
    g.line = QFontMetricsF(g.font, device).height();
    g.titleHeight = QFontMetricsF(g.titleFont, device).height();
    g.margin = g.line;
    g.left = g.margin + g.line * 5.6;
    g.right = w - g.margin;
    g.top = g.margin * 0.6 + g.titleHeight + g.line * 1.6;
    g.bottomSpace = g.line * 2.8;
    // The upper panel takes 60% of the height between the top block and the bottom margin; the
    // lower panel starts 0.6 line below it and takes the rest.
    g.upperHeight = (g.h - g.top - g.margin) * 0.6;
    g.panelTitle = g.line * 1.4;
    g.lowerTop = g.top + g.upperHeight + g.line * 0.6;
    return g;
}

QRectF ResultsPlot::Geometry::positionsArea() const
{
    // The panel title line sits above the plot area and bottomSpace below it for the axis labels.
    return QRectF(left, top + panelTitle, right - left, upperHeight - panelTitle - bottomSpace);
}

QRectF ResultsPlot::Geometry::errorsArea() const
{
    // Runs to the bottom margin less the same bottomSpace for axis labels as the upper panel.
    return QRectF(left, lowerTop + panelTitle, right - left,
                  h - margin - bottomSpace - lowerTop - panelTitle);
}

ResultsPlot::Areas ResultsPlot::areas(QPaintDevice* device, QSize size) const
{
    // Built from a default QFont rather than a painter's; geometry sets the family and pixel size
    // either way.
    const Geometry g = geometry(QFont(), device, size);
    return Areas{g.positionsArea(), g.errorsArea()};
}

void ResultsPlot::paint(QPainter& p, QSize size) const
{
    const Geometry g = geometry(p.font(), p.device(), size);
    const double w = size.width();
    const double h = size.height();
    const QFont& font = g.font;
    const QFont& titleFont = g.titleFont;
    const QFont& panelFont = g.panelFont;
    const double line = g.line;

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, w, h), Qt::white);
    p.setPen(inkColor);

    // Title and summary.
    const double margin = g.margin;
    // Counts rows whose actual position is usable in both angles.
    std::size_t readBack = 0;
    for (const AngleRow& row : rows) {
        readBack += actual(row) ? 1 : 0;
    }
    const ErrorTotals totals = errorTotals(rows);
    p.setFont(titleFont);
    const double titleHeight = g.titleHeight;
    p.drawText(QRectF(margin, margin * 0.6, w - 2 * margin, titleHeight),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(font);
    QString summary =
        QStringLiteral("%1 rows, %2 read back.  Error totals: azimuth %3, "
                       "elevation %4, sum %5")
            .arg(rows.size())
            .arg(readBack)
            .arg(degrees(totals.azimuth), degrees(totals.elevation), degrees(totals.sum()));
    if (const int leftOut = unusableCells(rows); leftOut > 0) {
        summary += QStringLiteral(".  %1 angle values left out: not numbers the device's fields "
                                  "hold")
                       .arg(leftOut);
    }
    p.drawText(QRectF(margin, margin * 0.6 + titleHeight, w - 2 * margin, line),
               Qt::AlignLeft | Qt::AlignVCenter, summary);

    const double left = g.left;
    const double right = g.right;
    const double top = g.top;

    // Upper panel: the positions.
    bool anyPoint = false;
    double aMin = 0.0;
    double aMax = 0.0;
    double eMin = 0.0;
    double eMax = 0.0;
    for (const AngleRow& row : rows) {
        for (const auto& point : {target(row), actual(row)}) {
            if (point) {
                aMin = anyPoint ? std::min(aMin, point->az) : point->az;
                aMax = anyPoint ? std::max(aMax, point->az) : point->az;
                eMin = anyPoint ? std::min(eMin, point->el) : point->el;
                eMax = anyPoint ? std::max(eMax, point->el) : point->el;
                anyPoint = true;
            }
        }
    }
    // With no usable point the panel shows 0–360° azimuth and ±35° elevation.
    double azLo = 0.0;
    double azHi = 360.0;
    double elLo = -35.0;
    double elHi = 35.0;
    if (anyPoint) {
        // Pads each range by 5% of its span, at least 0.5°: azimuths 10 to 30 give 9 to 31, and a
        // single azimuth of 10 gives 9.5 to 10.5.
        const double azPad = std::max((aMax - aMin) * 0.05, 0.5);
        const double elPad = std::max((eMax - eMin) * 0.05, 0.5);
        azLo = aMin - azPad;
        azHi = aMax + azPad;
        elLo = eMin - elPad;
        elHi = eMax + elPad;
    }
    Frame positions{g.positionsArea(), niceAxis(azLo, azHi, 10), niceAxis(elLo, elHi, 6)};

    p.setFont(panelFont);
    p.drawText(QRectF(left, top, right - left, line), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Targets and actual positions"));
    p.setFont(font);
    drawLegend(p,
               {{Marker::Circle, targetColor, QStringLiteral("Target")},
                {Marker::Dot, actualColor, QStringLiteral("Actual")},
                {Marker::Line, errorColor, QStringLiteral("Error")},
                {Marker::Dashes, pathColor, QStringLiteral("Path order")}},
               right, top + line / 2);
    drawAxes(p, positions, positions.x.ticks(), QStringLiteral("Azimuth (%1)").arg(QChar(0x00B0)),
             QStringLiteral("Elevation (%1)").arg(QChar(0x00B0)));

    // The clip keeps lines and markers inside the plot area; the restore removes it before the
    // lower panel.
    p.save();
    p.setClipRect(positions.area);
    // Above detailedRows rows the decimated painter replaces the per-row drawing below.
    if (rows.size() > detailedRows) {
        paintManyPositions(p, rows, positions, line);
    } else {
        // One path through the targets in row order; the first usable target starts it.
        QPainterPath order;
        bool first = true;
        for (const AngleRow& row : rows) {
            if (const auto t = target(row)) {
                const QPointF at = positions.map(t->az, t->el);
                if (first) {
                    order.moveTo(at);
                    first = false;
                } else {
                    order.lineTo(at);
                }
            }
        }
        p.setPen(QPen(pathColor, 1.0, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawPath(order);
        p.setPen(QPen(errorColor, std::max(1.5, line * 0.12)));
        for (const AngleRow& row : rows) {
            const auto t = target(row);
            const auto a = actual(row);
            if (t && a) {
                p.drawLine(positions.map(t->az, t->el), positions.map(a->az, a->el));
            }
        }
        // Numbers appear only up to 40 rows; each is its row's index plus one, so a row without a
        // target leaves a gap in the numbers.
        const bool numbered = rows.size() <= 40;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (const auto t = target(rows[i])) {
                const QPointF at = positions.map(t->az, t->el);
                drawMarker(p, Marker::Circle, targetColor, at, line * 0.8);
                if (numbered) {
                    p.setPen(pathColor);
                    p.drawText(QRectF(at.x() + line * 0.4, at.y() - line * 1.1, line * 3, line),
                               Qt::AlignLeft | Qt::AlignBottom, QString::number(i + 1));
                }
            }
        }
        for (const AngleRow& row : rows) {
            if (const auto a = actual(row)) {
                drawMarker(p, Marker::Dot, actualColor, positions.map(a->az, a->el), line * 0.8);
            }
        }
    }
    p.restore();

    // Lower panel: the error of each row on each axis.
    const double lowerTop = g.lowerTop;
    // The largest error on either axis sets the y range; a missing error counts as zero.
    double maxError = 0.0;
    for (const AngleRow& row : rows) {
        for (const auto& e : {axisError(row, TargetAzimuth, ActualAzimuth),
                              axisError(row, TargetElevation, ActualElevation)}) {
            maxError = std::max(maxError, e.value_or(0.0));
        }
    }
    // At least one row, so an empty file still gets an x axis from 0.5 to 1.5.
    const double rowCount = static_cast<double>(std::max<std::size_t>(rows.size(), 1));
    // Rows sit on whole numbers, with half a row free on each side.
    Frame errors{g.errorsArea(), PlotAxis{0.5, rowCount + 0.5, 1.0},
                 niceAxis(0.0, maxError > 0.0 ? maxError * 1.05 : 0.01, 4)};
    // The y axis always starts at zero, whatever lower bound niceAxis chose.
    errors.y.lo = 0.0;
    const double rowStep = niceAxis(1.0, rowCount, 10, 1.0).step;
    // Every row while they fit, otherwise round row numbers.
    std::vector<double> rowTicks;
    // Ticks are the multiples of the step up to the row count, and the small tolerance keeps the
    // last one when the sum lands just above it: 25 rows with a step of 5 give 5, 10, 15, 20, 25.
    for (double v = rowStep; v <= rowCount + 1e-9; v += rowStep) {
        rowTicks.push_back(v);
    }

    p.setFont(panelFont);
    p.drawText(QRectF(left, lowerTop, right - left, line), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Error per row: | |actual| %1 |target| |").arg(QChar(0x2212)));
    p.setFont(font);
    drawLegend(p,
               {{Marker::Bar, azimuthBarColor, QStringLiteral("Azimuth error")},
                {Marker::Bar, elevationBarColor, QStringLiteral("Elevation error")}},
               right, lowerTop + line / 2);
    drawAxes(p, errors, rowTicks, QStringLiteral("Row"),
             QStringLiteral("Error (%1)").arg(QChar(0x00B0)));

    if (rows.size() > detailedRows) {
        paintManyErrors(p, rows, errors);
    } else {
        // slot is the width of one row in pixels; each bar takes 38% of it, azimuth just left of
        // the row's centre and elevation just right.
        const double slot = errors.area.width() / (errors.x.hi - errors.x.lo);
        const double barWidth = slot * 0.38;
        p.setPen(Qt::NoPen);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double x = errors.map(static_cast<double>(i + 1), 0.0).x();
            const auto bar = [&](std::optional<double> e, double offset, const QColor& color) {
                if (!e) {
                    return;
                }
                const QPointF peak = errors.map(static_cast<double>(i + 1), *e);
                p.setBrush(color);
                p.drawRect(QRectF(QPointF(x + offset, peak.y()),
                                  QPointF(x + offset + barWidth, errors.area.bottom())));
            };
            bar(axisError(rows[i], TargetAzimuth, ActualAzimuth), -barWidth, azimuthBarColor);
            bar(axisError(rows[i], TargetElevation, ActualElevation), 0.0, elevationBarColor);
        }
    }
    // An empty file gets its message in the positions area, over the default axes.
    if (rows.empty()) {
        p.setPen(inkColor);
        p.drawText(positions.area, Qt::AlignCenter, QStringLiteral("No rows in this file"));
    }
    p.restore();
}

bool ResultsPlot::savePng(const QString& fileName, QSize size, QString* errorText) const
{
    // The file is drawn by the same paint at the requested size.
    return plot::savePng([this](QPainter& p, QSize s) { paint(p, s); }, fileName, size, errorText);
}

bool ResultsPlot::saveSvg(const QString& fileName, QSize size, QString* errorText) const
{
    return plot::saveSvg([this](QPainter& p, QSize s) { paint(p, s); }, fileName, size, title,
                         QStringLiteral("Targets, actual positions and errors of a path run"),
                         errorText);
}

} // namespace halvik::results
