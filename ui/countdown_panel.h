#pragma once

// The strip under the show clock that counts down what comes next: the
// interval, or the scheduled curtain with its next call; a call whose time
// has come is shown large beside it. Hidden while there is nothing to count.

#include <QFrame>
#include <QString>

class QLabel;

namespace corvane {

// What the strip shows; the texts as the countdown rules give them.
struct CountdownPanelView
{
    // "INTERVAL 12:34", "CURTAIN 25:00".
    QString countdown;
    // "normal", "warning" or "danger": the countdown's colour.
    QString level = QStringLiteral("normal");
    // "FIVE IN 03:12", or the name of a call whose time has come.
    QString call;
    // The call's time has come: its name is shown large, in the warning
    // colour.
    bool called = false;

    bool operator==(const CountdownPanelView &) const = default;
};

class CountdownPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CountdownPanel(QWidget *parent = nullptr);

    // Shows `view`; an empty countdown hides the strip. Nothing is redrawn
    // when the view is the one shown.
    void set_view(const CountdownPanelView &view);
    const CountdownPanelView &view() const { return _view; }

    QLabel *countdown_label = nullptr;
    QLabel *call_label = nullptr;

private:
    CountdownPanelView _view;
};

} // namespace corvane
