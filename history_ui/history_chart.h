#pragma once

// The history window's chart (Qt Charts): each act's and interval's length
// across the run, one line a number (Act 1, Interval 1, Act 2, ...) with a
// point a performance, oldest left; the run's median of each as a dashed
// line in its colour; and the acts off their median by more than the
// threshold ringed in the marked colour. Dark, like the rest of Corvane.

#include "show/history_overview.h"

#include <QChartView>
#include <QColor>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace corvane {

// The colour of the series of an act or interval by its place among its
// kind (0 for Act 1 or Interval 1), and of a marked point.
QColor history_series_colour(bool act, int index);
inline const QColor HISTORY_MARKED_COLOUR{0xf4, 0xa0, 0x8f};

class HistoryChart : public QChartView
{
    Q_OBJECT
public:
    explicit HistoryChart(QWidget *parent = nullptr);

    // Draws the overview (nothing but the empty axes for no performance).
    void show_overview(const HistoryOverview &overview);

    // What is drawn, for tests: the length series by name ("Act 1"), the
    // median lines by their series' name, and the marked points.
    QLineSeries *length_series(const QString &name) const;
    QLineSeries *median_line(const QString &name) const;
    QScatterSeries *marked_points() const { return _marked; }

private:
    QValueAxis *_x = nullptr;
    QValueAxis *_y = nullptr;
    QScatterSeries *_marked = nullptr;
};

} // namespace corvane
