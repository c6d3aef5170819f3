/*
 * Holds one JSON constant whose three events range from a start with no source, through a marker
 * with every field filled, to a note that has only its name, the rest being empty or null.
 */
#pragma once

// The exact text that the small show of test_state_document.cpp is saved as.
// Kept in a header of its own: moc cannot read raw string literals that hold
// quotation marks.

namespace corvane::test {

inline constexpr char small_show_text[] = R"json({
    "osc_port": 53001,
    "always_on_top": true,
    "opacity": 80,
    "accumulated_seconds": 61.5,
    "total_playing_seconds": 64.5,
    "started_since_reset": true,
    "used_marker_ids": [],
    "qlab_enabled": true,
    "eos_enabled": false,
    "auto_markers_running_only": true,
    "qlab_ip": "127.0.0.1",
    "qlab_port": 53000,
    "eos_ip": "10.0.0.5",
    "eos_include_cue_list": false,
    "email_distribution": [
        "anna@example.org",
        "b\u00f6rje@example.org"
    ],
    "events": [
        {
            "event": "Start",
            "clock_time": "19:30:00",
            "timer_time": "00:00:00",
            "marker_id": null,
            "event_kind": "start",
            "event_timestamp_ms": 1712345400000,
            "timer_seconds": 0.0,
            "total_playing_seconds": 3.0,
            "event_source": null,
            "external_id": null
        },
        {
            "event": "Sc\u00e8ne \"Caf\u00e9\" \\ Act/2\t\ud83c\udfb5",
            "clock_time": "19:31:01",
            "timer_time": "00:01:01",
            "marker_id": 1,
            "event_kind": "marker",
            "event_timestamp_ms": 1712345461500,
            "timer_seconds": 61.5,
            "total_playing_seconds": 64.5,
            "event_source": "osc",
            "external_id": "192.168.1.20"
        },
        {
            "event": "Note",
            "clock_time": "",
            "timer_time": "",
            "marker_id": null,
            "event_kind": null,
            "event_timestamp_ms": null,
            "timer_seconds": null,
            "total_playing_seconds": null,
            "event_source": null,
            "external_id": null
        }
    ],
    "window": {
        "x": 10,
        "y": -20,
        "width": 640,
        "height": 480
    }
})json";

} // namespace corvane::test
