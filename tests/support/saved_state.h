#pragma once

// What a save of a loaded show writes: the loaded values put back, as the
// window applies them (header only, for the programs that link the show's
// library).

#include "show/state_document.h"

namespace corvane::test {

inline ShowState saved_state(const LoadedState &loaded, const WindowGeometry &current_geometry)
{
    ShowState state;
    state.osc_port = loaded.osc_port.value_or(DEFAULT_OSC_PORT);
    state.always_on_top = loaded.always_on_top;
    state.opacity = loaded.opacity.value_or(100);
    state.accumulated_seconds = loaded.accumulated_seconds;
    state.total_playing_seconds = loaded.total_playing_seconds;
    state.started_since_reset = loaded.started_since_reset;
    state.used_marker_ids = loaded.used_marker_ids;
    state.settings = loaded.settings;
    state.events = loaded.events;
    state.window = loaded.window.value_or(current_geometry);
    return state;
}

} // namespace corvane::test
