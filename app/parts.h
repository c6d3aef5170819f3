#pragma once

// The parts beyond the window, made and wired in one place. A new part
// gets a line in install_program_parts (app/parts.cpp) and files of its own.

namespace corvane {

class ClockPart;
class FeedbackPart;
class HistoryPart;
class MainWindow;
class PlanPart;
class ScreensPart;
class TrackingPart;
class WebPart;

// Makes every part of the program on `window` (called by the window once
// its show is loaded, before it goes live).
void install_program_parts(MainWindow &window);

// A window's part, or none (a window made without it).
ClockPart *clock_part(const MainWindow &window);
FeedbackPart *feedback_part(const MainWindow &window);
HistoryPart *history_part(const MainWindow &window);
PlanPart *plan_part(const MainWindow &window);
ScreensPart *screens_part(const MainWindow &window);
TrackingPart *tracking_part(const MainWindow &window);
WebPart *web_part(const MainWindow &window);

} // namespace corvane
