#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace corvane {

// A plain-text tool tip is drawn on one line however long it is, so a long
// one runs off the screen. The tips of watched widgets are shown as rich
// text instead, which Qt wraps between words; the widgets keep their plain
// text as it is.
class WrappingToolTips : public QObject
{
    Q_OBJECT
public:
    explicit WrappingToolTips(QObject *parent = nullptr);

    // Watches `root` and every widget inside it that has a tool tip now.
    void watch_tree(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The rich-text form of a plain tool tip: the same words, escaped, with its
// line breaks kept.
QString wrapped_tool_tip(const QString &plain);

} // namespace corvane
