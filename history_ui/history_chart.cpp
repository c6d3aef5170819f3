/*
 * Draws the lengths of acts and intervals as lines over the run, with dashed medians and one
 * scatter series of rings on top. The constructor makes the two axes once, and they stay for the
 * chart's life; show_overview throws away the series and builds them anew on each call. It sets
 * the axis ranges before attaching the series and again afterwards. Series are found later by
 * object name, not by the upper-case name in the legend.
 */
#include "history_ui/history_chart.h"

#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// The window's colours (the style sheets' palette).
const QColor BACKGROUND{0x13, 0x16, 0x17};
const QColor GRID{0x29, 0x2e, 0x30};
const QColor AXIS_LINE{0x30, 0x36, 0x37};
const QColor LABEL{0x7d, 0x87, 0x83};
const QColor LEGEND_TEXT{0xb8, 0xc0, 0xbd};

// Added to a series' name to form the object name of its median line. median_line searches with
// the same constant, so the two cannot drift apart.
const QString MEDIAN_SUFFIX = QStringLiteral(" median");
const QString MARKED_NAME = QStringLiteral("OFF ITS MEDIAN");

QFont small_bold(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    return font;
}

void style_axis(QValueAxis *axis, const QString &title)
{
    axis->setTitleText(title);
    axis->setTitleBrush(LABEL);
    axis->setTitleFont(small_bold(9));
    axis->setLabelsBrush(LABEL);
    axis->setLabelsFont(small_bold(9));
    axis->setGridLineColor(GRID);
    axis->setLinePenColor(AXIS_LINE);
    axis->setMinorGridLineVisible(false);
}

// A value axis's top and tick count for lengths up to `top_minutes`: ticks
// every 5, 10, 15, 30 or 60 minutes, at most about six of them.
std::pair<double, int> minute_scale(double top_minutes)
{
    // The first step that divides the length into six parts or fewer wins. For 100 minutes, 15
    // gives 6.7 parts and 20 gives 5, so the step is 20, the top 100 and the tick count 6.
    const double steps[] = {1, 2, 5, 10, 15, 20, 30, 60, 120};
    // Used when no candidate fits, above 720 minutes: 900 minutes then gives a top of 960 with 9
    // ticks.
    double step = steps[std::size(steps) - 1];
    for (const double candidate : steps) {
        if (top_minutes / candidate <= 6) {
            step = candidate;
            break;
        }
    }
    // Rounding up to a whole step puts the last tick exactly on the top, and the lower bound of
    // one step keeps the axis from having no height.
    const double top = std::max(step, std::ceil(top_minutes / step) * step);
    // One more tick than there are steps, since both ends of the axis carry one.
    return {top, static_cast<int>(std::lround(top / step)) + 1};
}

} // namespace

QColor history_series_colour(bool act, int index)
{
    static const QColor acts[] = {{0x65, 0xff, 0x92}, {0x8e, 0xbc, 0xff}, {0xd7, 0xa4, 0xff},
                                  {0xf0, 0xc6, 0x6d}, {0x8f, 0xd9, 0xa8}, {0xa8, 0xd9, 0xef}};
    static const QColor intervals[] = {{0x9d, 0xa7, 0xa3}, {0x7d, 0x87, 0x83}, {0xb8, 0xc0, 0xbd}};
    // A negative index counts as 0, and one past the end starts the palette again: the seventh act
    // has the colour of the first.
    const int i = std::max(0, index);
    return act ? acts[static_cast<std::size_t>(i) % std::size(acts)]
               : intervals[static_cast<std::size_t>(i) % std::size(intervals)];
}

// The view owns the chart it is made with (a chart set later would leave
// the view's first one to nobody).
HistoryChart::HistoryChart(QWidget *parent) : QChartView(new QChart(), parent)
{
    setObjectName(QStringLiteral("historyChart"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
    QChart *chart = this->chart();
    chart->setBackgroundBrush(BACKGROUND);
    chart->setBackgroundPen(QPen(GRID));
    chart->setBackgroundRoundness(6);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(6, 6, 6, 4));
    chart->legend()->setLabelColor(LEGEND_TEXT);
    chart->legend()->setFont(small_bold(9));
    chart->legend()->setAlignment(Qt::AlignBottom);
    setBackgroundBrush(BACKGROUND);

    // The axes are added to the chart just this once, because removing the series later does not
    // remove them.
    _x = new QValueAxis(chart);
    style_axis(_x, QStringLiteral("PERFORMANCES, OLDEST FIRST"));
    _x->setLabelFormat(QStringLiteral("%d"));
    _y = new QValueAxis(chart);
    style_axis(_y, QStringLiteral("MINUTES"));
    _y->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(_x, Qt::AlignBottom);
    chart->addAxis(_y, Qt::AlignLeft);
    // With no performances the axes still get a usable range, 0.5 to 1.5 across and 0 to 1 minute
    // up.
    show_overview(HistoryOverview{});
}

void HistoryChart::show_overview(const HistoryOverview &overview)
{
    QChart *chart = this->chart();
    // This deletes the series, so pointers handed out earlier by length_series, median_line or
    // marked_points are dead after it, and _marked is cleared at once.
    chart->removeAllSeries();
    _marked = nullptr;
    const int count = static_cast<int>(overview.performances.size());

    // The axes first: a series attached to an axis whose ticks are still
    // those of an older, shorter run would lay out a label for every
    // performance.
    double top_minutes = 1.0;
    // Medians count towards the top as well as points, so that a dashed line cannot fall outside
    // the plot.
    for (const HistorySeries &series : overview.series) {
        for (const HistoryPoint &point : series.points)
            top_minutes = std::max(top_minutes, static_cast<double>(point.seconds) / 60.0);
        if (series.median_seconds)
            top_minutes = std::max(top_minutes, *series.median_seconds / 60.0);
    }
    _x->setTickType(QValueAxis::TicksDynamic);
    _x->setTickAnchor(1.0);
    // Ticks start at performance 1 and are spaced to give about eight at most: 20 performances
    // make an interval of 3, with ticks at 1, 4, 7 and on to 19.
    _x->setTickInterval(std::max(1.0, std::ceil(count / 8.0)));
    // Half a place is left free on both sides of the points, and an empty run is treated as one
    // performance so the range is never empty.
    _x->setRange(0.5, std::max(1, count) + 0.5);
    const auto [top, ticks] = minute_scale(top_minutes);
    _y->setRange(0.0, top);
    _y->setTickCount(ticks);

    // Collected from all the series and drawn as a single one at the end, which lays the rings
    // over the lines.
    QList<QPointF> marked;
    int acts = 0;
    int intervals = 0;
    for (const HistorySeries &series : overview.series) {
        // Acts and intervals are counted separately, so the second act gets the second act colour
        // however many intervals lie between.
        const QColor colour = history_series_colour(series.act, series.act ? acts : intervals);
        (series.act ? acts : intervals) += 1;

        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(series.points.size()));
        for (const HistoryPoint &point : series.points) {
            // The index starts at 0 and the axis at 1: index 0 with 3930 seconds is drawn at 1
            // across and 65.5 minutes up.
            const QPointF at(point.index + 1, static_cast<double>(point.seconds) / 60.0);
            points.append(at);
            if (point.marked)
                marked.append(at);
        }
        auto *line = new QLineSeries(chart);
        line->setName(series.name.toUpper());
        line->setObjectName(series.name);
        QPen pen(colour);
        pen.setWidthF(series.act ? 2.0 : 1.5);
        line->setPen(pen);
        line->setPointsVisible(true);
        line->replace(points);
        // The series has to be in the chart before an axis can be attached to it. The chart owns
        // it from here on.
        chart->addSeries(line);
        line->attachAxis(_x);
        line->attachAxis(_y);

        if (series.median_seconds) {
            const double median = *series.median_seconds / 60.0;
            auto *median_line = new QLineSeries(chart);
            median_line->setObjectName(series.name + MEDIAN_SUFFIX);
            median_line->setName(series.name.toUpper() + MEDIAN_SUFFIX.toUpper());
            QPen dashed(colour);
            dashed.setWidthF(1.0);
            dashed.setStyle(Qt::DashLine);
            median_line->setPen(dashed);
            // Two points are enough for a level line, set at the ends of the horizontal range so
            // it crosses the whole plot.
            median_line->append(0.5, median);
            median_line->append(std::max(1, count) + 0.5, median);
            chart->addSeries(median_line);
            median_line->attachAxis(_x);
            median_line->attachAxis(_y);
            // The legend has a marker only once the series is added. It is hidden so the legend
            // doesn't list a second entry for the same act or interval.
            for (QLegendMarker *marker : chart->legend()->markers(median_line))
                marker->setVisible(false);
        }
    }

    // Made even when nothing is marked, so marked_points gives an empty series and not null; its
    // legend entry is then hidden.
    _marked = new QScatterSeries(chart);
    _marked->setObjectName(MARKED_NAME);
    _marked->setName(MARKED_NAME);
    _marked->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    _marked->setMarkerSize(13.0);
    _marked->setColor(Qt::transparent);
    QPen ring(HISTORY_MARKED_COLOUR);
    ring.setWidthF(2.5);
    _marked->setPen(ring);
    _marked->replace(marked);
    chart->addSeries(_marked);
    _marked->attachAxis(_x);
    _marked->attachAxis(_y);
    for (QLegendMarker *marker : chart->legend()->markers(_marked))
        marker->setVisible(!marked.isEmpty());
    // Attaching a series may have widened an axis to its points: the
    // ranges as they were set.
    _x->setRange(0.5, std::max(1, count) + 0.5);
    _y->setRange(0.0, top);
}

QLineSeries *HistoryChart::length_series(const QString &name) const
{
    for (QAbstractSeries *series : chart()->series()) {
        // The name is compared as the overview spells it, not in upper case. The result is null
        // for an unknown name, and also for the ring series, which is not a line.
        if (series->objectName() == name)
            return qobject_cast<QLineSeries *>(series);
    }
    return nullptr;
}

QLineSeries *HistoryChart::median_line(const QString &name) const
{
    return length_series(name + MEDIAN_SUFFIX);
}

} // namespace corvane
