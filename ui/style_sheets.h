#pragma once

// The Qt style sheets of Corvane's windows. Each window or box gets one sheet
// of its own, keyed by Qt class and object name. A child window also picks up
// its parent's sheet: per property the nearest sheet that sets it wins, so the
// box and dialog sheets only state what differs from the main window sheet.

#include <QString>

namespace corvane {

// Set once on the main window.
QString main_window_style_sheet();
// Set on each confirmation, warning and failure box of the main window.
QString message_box_style_sheet();
// Set on the export's save/email/both chooser.
QString action_chooser_style_sheet();
// Set on the preferences dialog; also styles the dialog's own warning boxes.
QString preferences_style_sheet();
// Set on the show history window: the main window's look (whole, so the
// window looks the same on its own) and its table, fields and chart frame.
QString history_window_style_sheet();

} // namespace corvane
