#pragma once

// Where a tool dialog opens so that it leaves part of the main window (its
// show buttons) uncovered. Plain geometry, no widgets.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace corvane {

// Room left between the dialog and what it keeps clear of.
inline constexpr int DIALOG_PLACEMENT_GAP = 8;

// The top-left corner for a dialog of `dialog` size (its frame included) on
// the screen's `available` area, all in the screen's coordinates, so that it
// covers nothing of `keep_clear` (inside the main window's frame `window`):
// beside the window, on its right and else on its left, so the whole window
// stays in sight; else below `keep_clear`, and else above it, across the
// window's middle. None when the screen has no such room: the caller opens
// the dialog where it would anyway.
std::optional<QPoint> place_clear_of(const QSize &dialog, const QRect &window,
                                     const QRect &keep_clear, const QRect &available);

} // namespace corvane
