/*
 * Acts as an event filter that answers a widget's tool tip event itself, showing an escaped
 * rich-text copy, and leaves other events to Qt.
 */
#include "ui/wrapping_tool_tips.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace corvane {

WrappingToolTips::WrappingToolTips(QObject *parent) : QObject(parent)
{
}

void WrappingToolTips::watch_tree(QWidget *root)
{
    // Widgets without a tip are skipped, so one given a tip later needs another watch_tree() call.
    if (!root->toolTip().isEmpty())
        root->installEventFilter(this);
    for (QWidget *child : root->findChildren<QWidget *>()) {
        if (!child->toolTip().isEmpty())
            child->installEventFilter(this);
    }
}

bool WrappingToolTips::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // A tip that already looks like rich text goes to Qt unchanged; escaping it would show its
    // tags.
    if (!widget || widget->toolTip().isEmpty() || Qt::mightBeRichText(widget->toolTip()))
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    QToolTip::showText(help->globalPos(), wrapped_tool_tip(widget->toolTip()), widget, QRect(),
                       widget->toolTipDuration());
    return true;
}

QString wrapped_tool_tip(const QString &plain)
{
    // Escaping comes first, or the inserted breaks would be escaped too.
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QLatin1String("<qt>") + html + QLatin1String("</qt>");
}

} // namespace corvane
