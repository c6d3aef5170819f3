/*
 * Builds the Qt style sheets for the main window, the message boxes, the preferences and the
 * history window, each as a new string joined from constant fragments, with no state kept between
 * calls. Rules that must look alike in several places are held once and spliced in, and the
 * history sheet is the main sheet with more rules after it, so a change to the main sheet reaches
 * both windows. The rules find their widgets by class, object name and dynamic property, so a name
 * or property value changed in the widget code must be changed here too. Between equally specific
 * rules the later one wins, which makes the order within a sheet part of its meaning.
 */
#include "ui/style_sheets.h"

namespace corvane {

namespace {

// Font families of the receive port box, best first. Where fontconfig picks
// the fonts, Qt looks each family up by name and, finding none, falls back on
// the substitutes of the first one (a sans-serif face for "Menlo"): the
// generic "monospace" alias only resolves when it comes first.
#if defined(Q_OS_MACOS)
constexpr char PORT_FONT_FAMILIES[] = "Menlo, Monaco, monospace";
#elif defined(Q_OS_WIN)
// The inner quotes travel with the text into the font-family rules, where they keep the name with
// a space together as one family. The list is inserted as it stands, so it has to be valid style
// sheet syntax by itself.
constexpr char PORT_FONT_FAMILIES[] = "Consolas, \"Courier New\", monospace";
#else
constexpr char PORT_FONT_FAMILIES[] = "monospace";
#endif

// The check box indicator, alike in the main window and the preferences.
constexpr char CHECK_INDICATOR_RULES[] = R"(
QCheckBox::indicator {
    width: 15px;
    height: 15px;
    border-radius: 3px;
    border: 1px solid #414849;
    background-color: #111415;
}
QCheckBox::indicator:checked {
    background-color: #2a7d49;
    border-color: #49b76d;
}
)";

// The box and its labels, alike in both message box sheets.
constexpr char MESSAGE_BOX_RULES[] = R"(
QMessageBox {
    background-color: #171a1b;
}
QMessageBox QLabel {
    color: #e4e9e7;
    background: transparent;
    font-size: 11px;
}
)";

} // namespace

// Rules with an object name outrank plain class rules even when those carry a state, so a named
// button that sets its own background needs its own hover rule, while one that sets only its text
// colour keeps the general hover and pressed backgrounds. Property rules such as level="warning"
// refine a base look: "normal" has no rule and falls back to the green of the base. Qt does not
// look at a changed property again by itself; the widget has to be polished anew before the new
// look shows.
QString main_window_style_sheet()
{
    // The outer parentheses make arg() work on the whole joined sheet instead of the last
    // fragment. One call fills all three %1 places, the port box and the two countdown labels,
    // because arg() replaces each occurrence of the lowest-numbered marker. A percent sign
    // followed by a digit anywhere else in these fragments would be taken for a marker too. In the
    // slider rules the negative margin lets the handle stand out of its groove: 4 px of groove
    // plus 5 px above and below give a handle 14 px tall.
    return (QLatin1String(R"(
QMainWindow, QWidget#centralWidget {
    background-color: #101314;
    color: #e7ebea;
}
QLabel {
    color: #d9dedc;
}
QToolTip {
    background-color: #202526;
    color: #e7ebea;
    border: 1px solid #414849;
    padding: 5px 7px;
}

QLabel#appTitle {
    color: #f1f4f3;
    font-size: 18px;
    font-weight: 700;
    letter-spacing: 2px;
}
QLabel#appSubtitle {
    color: #69716f;
    font-size: 9px;
    font-weight: 600;
    letter-spacing: 2px;
}
QLabel#companyLabel {
    color: #66706c;
    font-size: 8px;
    font-weight: 600;
    letter-spacing: 1px;
    padding-bottom: 2px;
}
QLabel#brandLogo {
    background: transparent;
    border: none;
}

QFrame#clockPanel {
    background-color: #181c1d;
    border: 1px solid #292f30;
    border-radius: 8px;
}
QLabel#clockTitle {
    color: #cfd5d2;
    font-size: 10px;
    font-weight: 700;
    letter-spacing: 1px;
}
QLabel#clockSubtitle {
    color: #5e6965;
    font-size: 9px;
    font-weight: 600;
    letter-spacing: 1px;
}
QFrame#lcdBezel {
    background-color: #050b07;
    border: 1px solid #1a3f27;
    border-radius: 5px;
}
QLCDNumber#digitalClock {
    background: transparent;
    color: #65ff92;
    border: none;
}

QFrame#transportFrame, QFrame#settingsFrame {
    background-color: #171a1b;
    border: 1px solid #292e30;
    border-radius: 8px;
}

QPushButton {
    background-color: #252a2b;
    color: #dfe4e2;
    border: 1px solid #343a3b;
    border-radius: 5px;
    padding: 7px 12px;
    font-size: 10px;
    font-weight: 700;
    letter-spacing: 1px;
}
QPushButton:hover {
    background-color: #2c3233;
    border-color: #414849;
}
QPushButton:pressed {
    background-color: #1d2122;
}
QPushButton#startButton {
    background-color: #173923;
    color: #80f7a3;
    border-color: #286440;
}
QPushButton#startButton:hover {
    background-color: #1d482c;
    border-color: #367f51;
}
QPushButton#stopButton {
    background-color: #392522;
    color: #f4a08f;
    border-color: #694038;
}
QPushButton#stopButton:hover {
    background-color: #49302c;
    border-color: #855247;
}
QPushButton#markButton {
    background-color: #222f36;
    color: #a8d9ef;
    border-color: #36505e;
}
QPushButton#markButton:hover {
    background-color: #293b44;
    border-color: #477085;
}
QPushButton#secondaryButton {
    color: #c4cbc8;
}
QPushButton#dangerButton {
    color: #d68d82;
}
QPushButton#exportButton {
    background-color: #1b2021;
    color: #9da7a3;
    border-color: #343b3c;
    padding: 4px 10px;
    font-size: 9px;
}
QFrame#trackingBanner {
    background-color: #2b2616;
    border: 1px solid #6b5a24;
    border-radius: 6px;
}
QFrame#trackingBanner[countdown="true"] {
    background-color: #3a1d19;
    border-color: #a0483a;
}
QLabel#trackingLabel {
    color: #f2d37a;
    font-weight: 700;
    letter-spacing: 1px;
}
QPushButton#takeoverButton {
    background-color: #3a2f14;
    color: #f2d37a;
    border-color: #7a6426;
    padding: 4px 12px;
}
QPushButton#exportButton:hover {
    background-color: #242a2b;
    color: #d6ddda;
    border-color: #475051;
}

QLabel#sectionTitle {
    color: #b8c0bd;
    font-size: 10px;
    font-weight: 700;
    letter-spacing: 1px;
}
QLabel#sectionHint, QLabel#fieldLabel, QLabel#mutedText {
    color: #68716f;
    font-size: 9px;
    font-weight: 600;
    letter-spacing: 1px;
}
QLabel#clockBadge {
    color: #7fbf94;
    font-size: 9px;
    font-weight: 700;
    letter-spacing: 1px;
}
QLabel#clockBadge[status="off"] {
    color: #ffc24a;
}
QLabel#clockBadge[status="unchecked"] {
    color: #9aa3a0;
}
QLabel#valueLabel {
    color: #9aa3a0;
    font-size: 10px;
    font-weight: 600;
}

QTableWidget#eventTable {
    background-color: #131617;
    alternate-background-color: #161a1b;
    color: #d7ddda;
    border: 1px solid #292e30;
    border-radius: 6px;
    selection-background-color: #234333;
    selection-color: #e9fff0;
    outline: none;
    font-size: 11px;
}
QTableWidget#eventTable::item {
    padding-left: 8px;
    border: none;
}
QHeaderView::section {
    background-color: #1d2122;
    color: #7d8783;
    border: none;
    border-bottom: 1px solid #303637;
    padding: 8px;
    font-size: 9px;
    font-weight: 700;
    letter-spacing: 1px;
}

QCheckBox {
    color: #adb5b2;
    spacing: 7px;
    font-size: 9px;
    font-weight: 700;
    letter-spacing: 1px;
}
)") + QLatin1String(CHECK_INDICATOR_RULES) +
            QLatin1String(R"(
QSpinBox#portSpinBox {
    background-color: #0f1213;
    color: #d9dfdc;
    border: 1px solid #353b3d;
    border-radius: 4px;
    padding: 5px 7px;
    font-family: %1;
    font-size: 11px;
}
QDialog#screensDialog {
    background-color: #101314;
    color: #e7ebea;
}
QLineEdit#messageField {
    background-color: #0f1213;
    color: #d9dfdc;
    border: 1px solid #353b3d;
    border-radius: 4px;
    padding: 5px 7px;
    font-size: 11px;
    font-weight: 600;
}
QLineEdit#messageField[live="true"] {
    color: #e9fff0;
    border-color: #49845e;
    background-color: #12241a;
}

QFrame#countdownPanel {
    background-color: #181c1d;
    border: 1px solid #292f30;
    border-radius: 8px;
}
QLabel#countdownText {
    color: #65ff92;
    font-family: %1;
    font-size: 24px;
    font-weight: 700;
    letter-spacing: 1px;
}
QLabel#countdownText[level="warning"] {
    color: #ffc24a;
}
QLabel#countdownText[level="danger"] {
    color: #ff5a4f;
}
QLabel#countdownCall {
    color: #9aa3a0;
    font-family: %1;
    font-size: 13px;
    font-weight: 700;
    letter-spacing: 1px;
}
QLabel#countdownCall[called="true"] {
    color: #ffc24a;
    font-size: 24px;
}
QSlider::groove:horizontal {
    height: 4px;
    background: #2b3031;
    border-radius: 2px;
}
QSlider::sub-page:horizontal {
    background: #49845e;
    border-radius: 2px;
}
QSlider::handle:horizontal {
    background: #aab2af;
    border: 1px solid #c4cbc8;
    width: 12px;
    margin: -5px 0;
    border-radius: 6px;
}
QSlider::handle:horizontal:hover {
    background: #d8dddb;
}
QScrollBar:vertical {
    background: #131617;
    width: 10px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #343a3b;
    min-height: 30px;
    border-radius: 4px;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
)"))
        .arg(QLatin1String(PORT_FONT_FAMILIES));
}

// Each selector starts at QMessageBox, so the sheet leaves other widgets alone even when it is set
// on a parent of the box. The button's minimum sizes count its contents only: with padding and
// border a button is at least 82 + 24 + 2 = 108 px wide and 28 + 10 + 2 = 40 px high.
QString message_box_style_sheet()
{
    // The pressed rule has to stay after the hover rule. A button pressed with the mouse is
    // hovered as well and both rules are equally specific, so in the other order the hover
    // background would hide the pressed one. Pressed sets the background alone, so the lighter
    // hover border stays during the click.
    return QLatin1String(MESSAGE_BOX_RULES) + QLatin1String(R"(
QMessageBox QPushButton {
    min-width: 82px;
    min-height: 28px;
    background-color: #252a2b;
    color: #e4e9e7;
    border: 1px solid #3b4243;
    border-radius: 5px;
    padding: 5px 12px;
    font-size: 10px;
    font-weight: 600;
}
QMessageBox QPushButton:hover {
    background-color: #303637;
    border-color: #4a5354;
}
QMessageBox QPushButton:pressed {
    background-color: #1d2122;
}
)");
}

// Differs from the plain message box in narrower buttons, at least 78 + 20 + 2 = 100 px wide with
// padding and border, and in giving them no font of their own. A font size or weight added here
// would override the one inherited from the main window's sheet.
QString action_chooser_style_sheet()
{
    // The button font comes from the main window sheet. Qt lets this sheet's
    // own button background and border win over the main sheet's pressed and
    // hover rules, so those two looks are repeated here.
    return QLatin1String(MESSAGE_BOX_RULES) + QLatin1String(R"(
QMessageBox QPushButton {
    min-width: 78px;
    min-height: 28px;
    background-color: #252a2b;
    color: #e4e9e7;
    border: 1px solid #3b4243;
    border-radius: 5px;
    padding: 5px 10px;
}
QMessageBox QPushButton:hover {
    background-color: #303637;
    border-color: #414849;
}
QMessageBox QPushButton:pressed {
    background-color: #1d2122;
}
)");
}

// Stands alone, without the main window's sheet, and mostly uses bare class selectors, so a widget
// added to the dialog is styled without needing an object name. The group box's top margin is the
// room its title is drawn in, since the title is placed from the margin edge; without it the title
// would run into the frame. The hover rule for tabs leaves out the selected one, which would
// otherwise lose its brighter text under the mouse, as the hover rule comes later.
QString preferences_style_sheet()
{
    // QDialog also matches the dialog's own warning boxes; the QMessageBox
    // rule further down is equally specific and, being later, wins for them.
    return QLatin1String(R"(
QDialog {
    background-color: #101314;
    color: #e7ebea;
}
QLabel {
    color: #d9dedc;
}
QLabel#prefsTitle {
    color: #f1f4f3;
    font-size: 13px;
    font-weight: 700;
    letter-spacing: 1px;
}
QGroupBox {
    color: #b8c0bd;
    border: 1px solid #303637;
    border-radius: 6px;
    margin-top: 10px;
    padding-top: 10px;
    font-size: 10px;
    font-weight: 700;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 4px;
}
QLineEdit, QSpinBox, QTimeEdit, QPlainTextEdit {
    background-color: #15191a;
    color: #e4e9e7;
    border: 1px solid #3a4243;
    border-radius: 4px;
    padding: 5px 7px;
    min-height: 22px;
}
QLineEdit:disabled, QSpinBox:disabled, QTimeEdit:disabled {
    color: #68716f;
    background-color: #111415;
}
QTabWidget#prefsPages::pane {
    border: none;
    border-top: 1px solid #303637;
}
QTabBar::tab {
    background-color: #15191a;
    color: #9aa3a0;
    border: 1px solid #303637;
    border-bottom: none;
    border-top-left-radius: 5px;
    border-top-right-radius: 5px;
    padding: 5px 10px;
    margin-right: 3px;
    font-size: 11px;
    font-weight: 700;
}
QTabBar::tab:selected {
    background-color: #252a2b;
    color: #f1f4f3;
}
QTabBar::tab:hover:!selected {
    color: #d9dedc;
}
QCheckBox, QRadioButton {
    color: #c1c8c5;
    spacing: 7px;
}
QCheckBox:disabled, QRadioButton:disabled {
    color: #68716f;
}
)") + QLatin1String(CHECK_INDICATOR_RULES) +
           QLatin1String(R"(
QPushButton {
    min-width: 86px;
    min-height: 28px;
    background-color: #252a2b;
    color: #e4e9e7;
    border: 1px solid #3b4243;
    border-radius: 5px;
    padding: 5px 12px;
}
QPushButton:hover {
    background-color: #303637;
    border-color: #414849;
}
QPushButton:pressed {
    background-color: #1d2122;
}
QMessageBox {
    background-color: #171a1b;
}
QMessageBox QLabel {
    color: #e4e9e7;
    background: transparent;
}
)");
}

// The table's colours repeat those of the main window's event table because that rule is tied to
// its object name and does not reach this one; a change to one look has to be made in both.
// Buttons, headers, check boxes and the vertical scroll bar come from the main sheet as they are,
// and only the horizontal bar is added.
QString history_window_style_sheet()
{
    // The main sheet arrives with its font marker already filled in, and the rules added here do
    // not pass through arg(), so a %1 written among them would stay in the sheet as plain text.
    // The splitter handle has the window's own background colour and so looks like a 10 px gap
    // that can be dragged.
    return main_window_style_sheet() + QLatin1String(R"(
QWidget#historyWindow {
    background-color: #101314;
    color: #e7ebea;
}
QTableWidget#historyTable {
    background-color: #131617;
    alternate-background-color: #161a1b;
    color: #d7ddda;
    border: 1px solid #292e30;
    border-radius: 6px;
    selection-background-color: #234333;
    selection-color: #e9fff0;
    outline: none;
    font-size: 11px;
}
QTableWidget#historyTable::item {
    padding-left: 8px;
    padding-right: 8px;
    border: none;
}
QSpinBox#historyField, QTimeEdit#historyField {
    background-color: #0f1213;
    color: #d9dfdc;
    border: 1px solid #353b3d;
    border-radius: 4px;
    padding: 5px 7px;
    font-size: 11px;
}
QSpinBox#historyField:disabled, QTimeEdit#historyField:disabled {
    color: #68716f;
    background-color: #111415;
}
QChartView#historyChart {
    background: transparent;
    border: none;
}
QSplitter::handle {
    background-color: #101314;
    height: 10px;
}
QScrollBar:horizontal {
    background: #131617;
    height: 10px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: #343a3b;
    min-width: 30px;
    border-radius: 4px;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}
)");
}

} // namespace corvane
