/*
 * Looks for a spot on the screen area where a dialog leaves the given parts visible. It tries
 * right and left of the whole window, then below and above keep_clear, where it may cover the rest
 * of the window. With no fit it returns nothing.
 */
#include "ui/dialog_placement.h"

#include <algorithm>

namespace corvane {

namespace {

// `start` moved so that `length` from it stays within [low, high]
// (inclusive); `length` must fit.
int held_within(int start, int length, int low, int high)
{
    // A length of 300 within 0 to 1079 may start at 780 at most, ending on 1079. A longer length
    // would put clamp's bounds in the wrong order, hence the callers' size checks.
    return std::clamp(start, low, high - length + 1);
}

} // namespace

std::optional<QPoint> place_clear_of(const QSize &dialog, const QRect &window,
                                     const QRect &keep_clear, const QRect &available)
{
    if (dialog.isEmpty() || !available.isValid())
        return std::nullopt;
    const int w = dialog.width();
    const int h = dialog.height();
    const int gap = DIALOG_PLACEMENT_GAP;

    if (h <= available.height()) {
        const int y = held_within(window.top(), h, available.top(), available.bottom());
        // QRect::right() is the last column inside, so the next free one is right() + 1.
        const int right = window.right() + 1 + gap;
        if (right + w - 1 <= available.right())
            return QPoint(right, y);
        const int left = window.left() - gap - w;
        if (left >= available.left())
            return QPoint(left, y);
    }
    if (w <= available.width()) {
        const int x =
            held_within(window.center().x() - w / 2, w, available.left(), available.right());
        const int below = keep_clear.bottom() + 1 + gap;
        if (below + h - 1 <= available.bottom())
            return QPoint(x, below);
        const int above = keep_clear.top() - gap - h;
        if (above >= available.top())
            return QPoint(x, above);
    }
    return std::nullopt;
}

} // namespace corvane
