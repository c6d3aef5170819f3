// The web view: receives the show's state from Corvane over a WebSocket and
// ticks its clocks itself between changes. Every page loads this script;
// each part of the page is optional, so the timer page simply has fewer of
// them. The address's query chooses what a page shows (readOptions).
//
// Everything from the server reaches the page through textContent and
// dataset, never as markup.
(function () {
  'use strict';

  const DASHES = '--:--:--';
  // No frame (state, heartbeat or time answer) for this long: the link is dead.
  const SILENCE_LIMIT_MS = 12000;
  const RECONNECT_FIRST_MS = 1000;
  // How often the page asks Corvane's clock again over the live link, and
  // how many answers it weighs (the one of the shortest round trip counts).
  const TIME_CHECK_MS = 3000;
  const TIME_SAMPLES_KEPT = 4;
  // Two answers further apart than their round trips allow, by more than
  // this, mean a clock was set meanwhile: the older answers are dropped.
  const CLOCK_STEP_SLACK_MS = 150;
  const RECONNECT_MAX_MS = 5000;
  const LAST_INT64 = 9223372036854775807n;

  // The event sources the table colours, by the Source cell's label; the
  // colours themselves are in view.css.
  const SOURCE_KEYS = new Map([
    ['MANUAL', 'manual'],
    ['OSC', 'osc'],
    ['QLAB', 'qlab'],
    ['EOS', 'eos'],
  ]);

  // The clocks a page can show, by the names the address uses.
  const CLOCK_NAMES = ['wall', 'timer', 'countdown'];
  const DIGIT_SIZES = ['s', 'm', 'l', 'xl'];
  // The colour names the background accepts; anything else must be a hex
  // colour of 3 or 6 digits.
  const COLOUR_NAMES = new Set(['black', 'white', 'grey', 'gray', 'silver', 'red', 'maroon',
                                'orange', 'yellow', 'olive', 'lime', 'green', 'teal', 'cyan',
                                'aqua', 'blue', 'navy', 'purple', 'magenta', 'fuchsia']);
  // The most rows the full view draws, whatever its screen or address.
  const MOST_SHOWN_ROWS = 200;
  // The rows the full view shows where the page scrolls (a phone upright).
  const ROWS_WHEN_SCROLLING = 8;
  // How close to the bottom (px) the whole log counts as following.
  const FOLLOW_SLACK_PX = 48;

  const CONNECTION_TEXTS = {
    connecting: 'CONNECTING…',
    live: 'LIVE',
    lost: 'CONNECTION LOST — reconnecting…',
  };

  // --- Clock arithmetic (no DOM) ---------------------------------------------

  // Whole seconds as the window counts them: the fraction dropped, negative
  // and NaN as 0, and saturated at the largest 64-bit count.
  function wholeSeconds(seconds) {
    if (!(seconds > 0)) return 0n;
    if (seconds >= 9223372036854775808) return LAST_INT64;
    return BigInt(Math.trunc(seconds));
  }

  function twoDigits(value) {
    return String(value).padStart(2, '0');
  }

  // Seconds as "HH:MM:SS", truncated like the window's show clock; hours are
  // neither wrapped nor limited to two digits.
  function formatElapsed(seconds) {
    const whole = wholeSeconds(seconds);
    return twoDigits(whole / 3600n) + ':' + twoDigits((whole % 3600n) / 60n) + ':' +
           twoDigits(whole % 60n);
  }

  // Time of day "HH:MM:SS" of an instant (ms since the epoch) in a zone that
  // is `utcOffsetSeconds` ahead of UTC.
  function formatTimeOfDay(epochMs, utcOffsetSeconds) {
    const localSeconds = Math.floor((epochMs + utcOffsetSeconds * 1000) / 1000);
    const ofDay = ((localSeconds % 86400) + 86400) % 86400;
    return twoDigits(Math.floor(ofDay / 3600)) + ':' + twoDigits(Math.floor((ofDay % 3600) / 60)) +
           ':' + twoDigits(ofDay % 60);
  }

  // The stopwatch's seconds at Corvane's wall-clock instant `corvaneMs`. A
  // reading before the state's own instant (an offset a little off) never
  // shows less than the state did.
  function timerSecondsAt(state, corvaneMs) {
    if (!state.running) return state.timer_seconds;
    return state.timer_seconds + Math.max(0, corvaneMs - state.at_ms) / 1000;
  }

  // Corvane's clock minus this one, from a state frame alone (its travel time
  // counted as nothing).
  function offsetFromState(serverMs, clientNowMs) {
    return serverMs - clientNowMs;
  }

  // The same from a time request's answer, NTP-style: the server read its
  // clock halfway between sending and receiving.
  function offsetFromEcho(clientSentMs, serverMs, clientNowMs) {
    return serverMs - (clientSentMs + clientNowMs) / 2;
  }

  // The answers kept after `sample` ({offset, roundTrip}) arrives, oldest
  // first: the last `kept` of them, or `sample` alone when it disagrees with
  // the best one kept by more than their round trips allow (a clock was set
  // since: what was measured before no longer holds).
  function nextTimeSamples(samples, sample, kept) {
    const best = bestTimeSample(samples);
    if (best && Math.abs(sample.offset - best.offset) >
                    (sample.roundTrip + best.roundTrip) / 2 + CLOCK_STEP_SLACK_MS)
      return [sample];
    return samples.concat([sample]).slice(-Math.max(1, kept));
  }

  // The answer of the shortest round trip (the most exact), or null.
  function bestTimeSample(samples) {
    let best = null;
    for (const sample of samples) {
      if (!best || sample.roundTrip < best.roundTrip) best = sample;
    }
    return best;
  }

  // The page's own clock, in ms since the epoch: the browser's monotonic
  // clock from the page's load on, so a device whose clock is set after the
  // page has loaded moves nothing on the page.
  function pageNow() {
    return performance.timeOrigin + performance.now();
  }

  // Milliseconds from Corvane's instant `corvaneMs` until either shown clock
  // (or the countdown) turns to its next second, plus a little so the new
  // second has begun.
  function msUntilNextSecond(state, corvaneMs) {
    let wait = 1000 - (((corvaneMs % 1000) + 1000) % 1000);
    if (state && state.running) {
      const seconds = timerSecondsAt(state, corvaneMs);
      if (seconds < 9007199254740992) wait = Math.min(wait, (Math.floor(seconds) + 1 - seconds) * 1000);
    }
    if (state && state.running && state.live) {
      const since = Math.max(0, corvaneMs - state.at_ms) / 1000;
      for (const total of [state.live.running_seconds, state.live.playing_seconds]) {
        const seconds = total + since;
        if (seconds < 9007199254740992) wait = Math.min(wait, (Math.floor(seconds) + 1 - seconds) * 1000);
      }
    }
    if (state && state.countdown) {
      const phase = (((state.countdown.zero_ms - corvaneMs) % 1000) + 1000) % 1000;
      wait = Math.min(wait, phase === 0 ? 1000 : phase);
    }
    return Math.max(1, Math.ceil(wait) + 2);
  }

  // Whole seconds as the countdowns write them: "MM:SS" under an hour,
  // "H:MM:SS" from an hour on.
  function countdownClock(seconds) {
    const s = Math.abs(seconds);
    const hours = Math.floor(s / 3600);
    const rest = twoDigits(Math.floor(s / 60) % 60) + ':' + twoDigits(s % 60);
    return hours > 0 ? hours + ':' + rest : rest;
  }

  // The countdown at Corvane's instant `corvaneMs`, by the window's rules:
  // whole seconds rounded up before zero, the overtime rounded down after
  // it, warning in the last `warning_s`, danger in the last `danger_s` and
  // past zero. Null when it is not shown (past hide_after_ms).
  function countdownAt(countdown, corvaneMs) {
    if (!countdown) return null;
    if (countdown.hide_after_ms !== null && corvaneMs > countdown.hide_after_ms) return null;
    const left = (countdown.zero_ms - corvaneMs) / 1000;
    if (left >= 0) {
      const shown = countdownClock(Math.ceil(left));
      return {
        text: countdown.label + ' ' + shown,
        label: countdown.label,
        clock: shown,
        level: left <= countdown.danger_s ? 'danger' : left <= countdown.warning_s ? 'warning' : 'normal',
        overtime: false,
      };
    }
    const over = '+' + countdownClock(Math.floor(-left));
    return {text: countdown.label + ' ' + over, label: countdown.label, clock: over, level: 'danger',
            overtime: true};
  }

  // The call line at `corvaneMs`: the name of a call made less than
  // call_shown_s ago (called), else the next call and the time to it.
  function callAt(countdown, corvaneMs) {
    if (!countdown) return {text: '', called: false};
    let next = null;
    let called = null;
    for (const call of countdown.calls) {
      const to = (call.at_ms - corvaneMs) / 1000;
      if (to > 0) {
        if (!next) next = {name: call.name, seconds: Math.ceil(to)};
      } else if (to > -countdown.call_shown_s) {
        called = call.name;
      }
    }
    if (called !== null) return {text: called, called: true};
    if (next) return {text: next.name.toUpperCase() + ' IN ' + countdownClock(next.seconds), called: false};
    return {text: '', called: false};
  }

  // A background colour from the address: "transparent", a name of
  // COLOUR_NAMES, or a hex colour of 3 or 6 digits with or without its "#"
  // (which an address writes %23). Null for anything else.
  function readBackground(value) {
    if (typeof value !== 'string') return null;
    const colour = value.trim().toLowerCase();
    if (colour === 'transparent' || COLOUR_NAMES.has(colour)) return colour;
    const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/.exec(colour);
    return hex ? '#' + hex[1] : null;
  }

  // What a page shows, from its address's query (`search`, as location.search):
  //   clocks=wall,timer,countdown  the clocks shown (any of them, in any order)
  //   log=on|off                   the log's table (the full view)
  //   totals=on|off                the totals (the full view)
  //   rows=1…200                   how many of the last rows the full view shows
  //   digits=s|m|l|xl              the digits' size (l: as large as they fit)
  //   bg=…                         the page's background (readBackground)
  //   live=on|off                  the LIVE badge (off: hidden while live)
  //   plan=on|off                  the plan's over or under and the projected
  //                                curtain down (shown while a plan is set)
  //   clock=on|off                 the clock check's badge
  // An option that is unknown or has a value it does not take leaves the
  // page as it is by default.
  function readOptions(search) {
    const params = new URLSearchParams(typeof search === 'string' ? search : '');
    const options = {
      clocks: {wall: true, timer: true, countdown: true},
      log: true,
      totals: true,
      rows: null,
      digits: 'l',
      bg: null,
      live: true,
      plan: true,
      clock: true,
    };
    const clocks = params.get('clocks');
    if (clocks !== null) {
      const names = clocks.split(',').map((name) => name.trim().toLowerCase());
      if (names.some((name) => CLOCK_NAMES.includes(name))) {
        for (const name of CLOCK_NAMES) options.clocks[name] = names.includes(name);
      }
    }
    for (const name of ['log', 'totals', 'live', 'plan', 'clock']) {
      const value = (params.get(name) || '').trim().toLowerCase();
      if (value === 'on' || value === 'off') options[name] = value === 'on';
    }
    const rows = (params.get('rows') || '').trim();
    if (/^[0-9]{1,3}$/.test(rows) && Number(rows) >= 1 && Number(rows) <= MOST_SHOWN_ROWS)
      options.rows = Number(rows);
    const digits = (params.get('digits') || '').trim().toLowerCase();
    if (DIGIT_SIZES.includes(digits)) options.digits = digits;
    options.bg = readBackground(params.get('bg'));
    return options;
  }

  // The totals at Corvane's instant `corvaneMs`: ticking on from the
  // state's live totals while the stopwatch runs, else as the rows give
  // them. Null where the state has no text for them.
  function totalsAt(state, corvaneMs) {
    if (state.running && state.live) {
      const since = Math.max(0, corvaneMs - state.at_ms) / 1000;
      return {
        running: formatElapsed(state.live.running_seconds + since),
        playing: formatElapsed(state.live.playing_seconds + since),
      };
    }
    return {running: state.running_text || DASHES, playing: state.playing_text || DASHES};
  }

  // The pause before reconnect attempt `attempt` (0 first): 1 s, 2 s, 4 s,
  // then 5 s each time.
  function reconnectDelay(attempt) {
    return Math.min(RECONNECT_FIRST_MS * 2 ** Math.min(attempt, 10), RECONNECT_MAX_MS);
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // The countdown of a state frame, or null when there is none or a number
  // it needs is missing.
  function readCountdown(countdown) {
    if (!countdown || typeof countdown !== 'object' || !isFiniteNumber(countdown.zero_ms) ||
        !isFiniteNumber(countdown.warning_s) || !isFiniteNumber(countdown.danger_s))
      return null;
    const calls = Array.isArray(countdown.calls) ? countdown.calls : [];
    return {
      label: text(countdown.label),
      zero_ms: countdown.zero_ms,
      hide_after_ms: isFiniteNumber(countdown.hide_after_ms) ? countdown.hide_after_ms : null,
      warning_s: countdown.warning_s,
      danger_s: countdown.danger_s,
      call_shown_s: isFiniteNumber(countdown.call_shown_s) ? countdown.call_shown_s : 60,
      calls: calls.filter((call) => call && typeof call === 'object' && isFiniteNumber(call.at_ms))
                  .map((call) => ({name: text(call.name), at_ms: call.at_ms})),
    };
  }

  // Whole seconds as the plan writes them: "12:34" under an hour,
  // "1:05:00" from an hour on, unsigned.
  function durationText(seconds) {
    const s = Math.abs(Math.trunc(seconds));
    const rest = twoDigits(s % 60);
    if (s >= 3600) return Math.floor(s / 3600) + ':' + twoDigits(Math.floor(s / 60) % 60) + ':' + rest;
    return Math.floor(s / 60) + ':' + rest;
  }

  // "+2:10", "-0:45", "0:00".
  function signedDurationText(seconds) {
    const s = Math.trunc(seconds);
    if (s === 0) return durationText(0);
    return (s > 0 ? '+' : '-') + durationText(s);
  }

  function optionalNumber(value) {
    return isFiniteNumber(value) ? value : null;
  }

  // The plan of a state frame, or null when there is none or a figure it
  // needs is missing.
  function readPlan(plan) {
    if (!plan || typeof plan !== 'object' || !isFiniteNumber(plan.over_s)) return null;
    const segments = Array.isArray(plan.segments) ? plan.segments : [];
    return {
      segment: text(plan.segment),
      over_s: plan.over_s,
      over_text: text(plan.over_text) || signedDurationText(plan.over_s),
      projected_down_text: text(plan.projected_down_text),
      curfew_margin_s: optionalNumber(plan.curfew_margin_s),
      curfew_text: text(plan.curfew_text),
      curfew_level: ['amber', 'red'].includes(plan.curfew_level) ? plan.curfew_level : 'normal',
      segments: segments.filter((segment) => segment && typeof segment === 'object').map((segment) => ({
        name: text(segment.name),
        kind: segment.kind === 'interval' ? 'interval' : 'act',
        planned_s: optionalNumber(segment.planned_s),
        actual_s: optionalNumber(segment.actual_s),
        difference_s: optionalNumber(segment.difference_s),
        current: segment.current === true,
      })),
    };
  }

  // The clock check of a state frame, or null.
  function readClock(clock) {
    if (!clock || typeof clock !== 'object' || typeof clock.badge !== 'string') return null;
    return {
      status: text(clock.status),
      badge: clock.badge,
      source: text(clock.source),
      level: ['normal', 'amber'].includes(clock.level) ? clock.level : 'unchecked',
    };
  }

  // A state frame as the page keeps it, or null when a field the clocks need
  // is missing or not a number.
  function readState(message) {
    if (!isFiniteNumber(message.server_ms) || !isFiniteNumber(message.at_ms) ||
        !isFiniteNumber(message.timer_seconds) || typeof message.running !== 'boolean')
      return null;
    const totals = message.totals && typeof message.totals === 'object' ? message.totals : {};
    const screens = message.screens && typeof message.screens === 'object' ? message.screens : {};
    const live = totals.live && typeof totals.live === 'object' &&
                         isFiniteNumber(totals.live.running_seconds) &&
                         isFiniteNumber(totals.live.playing_seconds)
                     ? {running_seconds: totals.live.running_seconds,
                        playing_seconds: totals.live.playing_seconds}
                     : null;
    return {
      live,
      message: text(screens.message),
      blackout: screens.blackout === true,
      countdown: readCountdown(screens.countdown),
      plan: readPlan(message.plan),
      clock: readClock(message.clock),
      seq: isFiniteNumber(message.seq) ? message.seq : 0,
      server_ms: message.server_ms,
      utc_offset_s: isFiniteNumber(message.utc_offset_s) ? message.utc_offset_s : 0,
      running: message.running,
      timer_seconds: message.timer_seconds,
      at_ms: message.at_ms,
      row_count: isFiniteNumber(message.row_count) ? message.row_count : 0,
      rows: Array.isArray(message.rows) ? message.rows.filter((row) => row && typeof row === 'object') : [],
      running_text: text(totals.running_text),
      playing_text: text(totals.playing_text),
    };
  }

  // The key of a Source cell's label ('' for none or an unknown one).
  function sourceKey(source) {
    return SOURCE_KEYS.get(text(source).trim().toUpperCase()) || '';
  }

  // What tells one shown row from another.
  function rowKey(row) {
    return JSON.stringify([text(row.event), text(row.clock_time), text(row.timer_time),
                           text(row.source), text(row.kind)]);
  }

  // How far the rows `after` moved on from `before` (both oldest first): the
  // smallest count of rows dropped at the top so that the rest of `before`
  // begins `after`; -1 when it is not such a shift (a row renamed, deleted
  // or the log cleared).
  function rowShift(before, after) {
    for (let dropped = 0; dropped <= before.length; ++dropped) {
      const kept = before.length - dropped;
      if (kept > after.length) continue;
      let same = true;
      for (let i = 0; i < kept && same; ++i) same = before[dropped + i] === after[i];
      if (same) return dropped;
    }
    return -1;
  }

  // The message's type size, as a share of the largest, by its length: a
  // word or two as large as the screen allows, a long sentence smaller so
  // that it takes a few lines and leaves the clocks their room.
  function messageScale(message) {
    const length = [...text(message)].length;
    if (length <= 24) return 1;
    if (length <= 48) return 0.8;
    if (length <= 80) return 0.64;
    return 0.54;
  }

  // --- The page --------------------------------------------------------------

  const view = {
    wallClock: document.getElementById('wall-clock'),
    showTimer: document.getElementById('show-timer'),
    timerState: document.getElementById('timer-state'),
    rows: document.getElementById('rows'),
    rowsEmpty: document.getElementById('rows-empty'),
    rowCount: document.getElementById('row-count'),
    totalRunning: document.getElementById('total-running'),
    totalPlaying: document.getElementById('total-playing'),
    connection: document.getElementById('connection'),
    message: document.getElementById('screen-message'),
    countdown: document.getElementById('countdown'),
    countdownText: document.getElementById('countdown-text'),
    countdownLabel: document.querySelector('#countdown-text .countdown-label'),
    countdownClock: document.querySelector('#countdown-text .countdown-clock'),
    logTop: document.querySelector('.log-top'),
    countdownCall: document.getElementById('countdown-call'),
    tableFrame: document.querySelector('.table-frame'),
    follow: document.getElementById('follow'),
    planLine: document.getElementById('plan-line'),
    planOver: document.getElementById('plan-over'),
    planDown: document.getElementById('plan-down'),
    planCurfew: document.getElementById('plan-curfew'),
    clockBadge: document.getElementById('clock-badge'),
    planSummary: document.getElementById('plan-summary'),
    planSegment: document.getElementById('plan-segment'),
    planOverTotal: document.getElementById('plan-over-total'),
    planDownTotal: document.getElementById('plan-down-total'),
    planCurfewFigure: document.getElementById('plan-curfew-figure'),
    planCurfewTotal: document.getElementById('plan-curfew-total'),
    planRows: document.getElementById('plan-rows'),
    planEmpty: document.getElementById('plan-empty'),
  };

  const options = readOptions(window.location.search);
  // The whole log page shows every row; the full view takes the log too
  // (when its table shows), to fill the room its screen has.
  const wholeLogPage = document.body.dataset.log === 'all';
  const takesLog = !!view.rows && (wholeLogPage || options.log);
  // The log as the server sent it: its rows from index logFrom on.
  let logRows = [];
  let logFrom = 0;
  let logCount = 0;
  let logKnown = false;

  let state = null; // the last state received on the current connection
  let shownRowKeys = []; // rowKey of each row in the table
  let offsetMs = 0; // Corvane's clock minus pageNow()
  let connectionState = 'connecting';
  let socket = null;
  let timeRequestMs = null; // client_ms of the time request awaiting its answer
  let timeSamples = []; // the time answers of the current link (nextTimeSamples)
  let timeCheckTimer = 0;
  let attempts = 0;
  let tickTimer = 0;
  let silenceTimer = 0;
  let reconnectTimer = 0;

  // Writes only what changed: a state that changes one row leaves the rest
  // of the page, and the style sheet's attribute rules, alone.
  function setText(element, value) {
    if (element && element.textContent !== value) element.textContent = value;
  }

  function setData(element, key, value) {
    if (element && element.dataset[key] !== value) element.dataset[key] = value;
  }

  // Digits that keep their size for "HH:MM:SS" and shrink for longer texts.
  // An element marked data-lines holds the hours and minutes and the
  // seconds in two spans, which a screen held upright stacks.
  function setDigits(element, value) {
    if (!element || element.textContent === value) return;
    if (element.dataset.lines !== undefined) {
      const upper = document.createElement('span');
      const lower = document.createElement('span');
      upper.textContent = value.slice(0, -3);
      lower.textContent = value.slice(-3);
      element.replaceChildren(upper, lower);
    } else {
      element.textContent = value;
    }
    setChars(element, value);
  }

  // How many characters wide digits of `value` are laid out (at least 8,
  // "HH:MM:SS"), for the style sheet's sizes.
  function setChars(element, value) {
    const chars = String(Math.max(8, value.length));
    if (element && element.style.getPropertyValue('--chars') !== chars)
      element.style.setProperty('--chars', chars);
  }

  function setConnection(name) {
    connectionState = name;
    setData(document.body, 'state', name);
    setData(view.connection, 'state', name);
    setText(view.connection, CONNECTION_TEXTS[name]);
  }

  function setHidden(element, hidden) {
    if (element && element.hidden !== hidden) element.hidden = hidden;
  }

  // The countdown and its call as they stand at `corvaneMs` (null: none).
  function renderCountdown(corvaneMs) {
    const countdown =
        state && connectionState === 'live' && options.clocks.countdown ? state.countdown : null;
    const now = countdownAt(countdown, corvaneMs);
    setHidden(view.countdown, now === null);
    if (now === null) return;
    if (view.countdownLabel && view.countdownClock) {
      setText(view.countdownLabel, now.label);
      setText(view.countdownClock, now.clock);
      setChars(view.countdownClock, now.clock);
    } else {
      setText(view.countdownText, now.text);
    }
    setData(view.countdown, 'level', now.level);
    const call = callAt(countdown, corvaneMs);
    setText(view.countdownCall, call.text);
    setData(view.countdownCall, 'called', String(call.called));
  }

  function renderClocks() {
    if (!state || connectionState !== 'live') {
      setDigits(view.wallClock, DASHES);
      setDigits(view.showTimer, DASHES);
      renderCountdown(0);
      return;
    }
    const corvaneMs = pageNow() + offsetMs;
    setDigits(view.wallClock, formatTimeOfDay(corvaneMs, state.utc_offset_s));
    setDigits(view.showTimer, formatElapsed(timerSecondsAt(state, corvaneMs)));
    renderCountdown(corvaneMs);
    const totals = totalsAt(state, corvaneMs);
    setText(view.totalRunning, totals.running);
    setChars(view.totalRunning, totals.running);
    setText(view.totalPlaying, totals.playing);
    setChars(view.totalPlaying, totals.playing);
  }

  // Draws the clocks now and again when the next second begins; between
  // changes this is the page's only work.
  function tick() {
    clearTimeout(tickTimer);
    tickTimer = 0;
    renderClocks();
    if (state && connectionState === 'live')
      tickTimer = setTimeout(tick, msUntilNextSecond(state, pageNow() + offsetMs));
  }

  function makeCell(value, className) {
    const cell = document.createElement('td');
    cell.className = className;
    cell.textContent = value;
    return cell;
  }

  function makeRow(row) {
    const tr = document.createElement('tr');
    tr.dataset.kind = text(row.kind);
    tr.dataset.source = sourceKey(row.source);
    const event = makeCell(text(row.event), 'event');
    event.title = text(row.event);
    tr.append(event, makeCell(text(row.clock_time), 'time'), makeCell(text(row.timer_time), 'time'),
              makeCell(text(row.source), 'source'));
    return tr;
  }

  // Brings the table to `rows`: a new row at the bottom (the usual change)
  // drops the oldest and adds one; anything else draws them all again.
  function renderRows(rows) {
    const keys = rows.map(rowKey);
    const shift = rowShift(shownRowKeys, keys);
    if (shift < 0 || view.rows.children.length !== shownRowKeys.length) {
      view.rows.replaceChildren(...rows.map(makeRow));
    } else {
      for (let i = 0; i < shift; ++i) view.rows.firstElementChild.remove();
      const kept = shownRowKeys.length - shift;
      if (kept < rows.length) view.rows.append(...rows.slice(kept).map(makeRow));
    }
    shownRowKeys = keys;
  }

  // How many of the last rows the full view shows: as the address says,
  // else as many as its log panel has room for where the page does not
  // scroll (a landscape screen), else ROWS_WHEN_SCROLLING.
  function shownRowLimit() {
    if (options.rows !== null) return options.rows;
    const frame = view.tableFrame;
    if (!frame || getComputedStyle(frame).flexGrow === '0') return ROWS_WHEN_SCROLLING;
    const head = frame.querySelector('thead');
    const rows = view.rows.children.length;
    // The rows' mean height: rows need not be all alike to the last pixel.
    const rowHeight = rows > 0 ? view.rows.getBoundingClientRect().height / rows : 0;
    if (!(rowHeight > 0)) return ROWS_WHEN_SCROLLING;
    const room = frame.clientHeight - (head ? head.getBoundingClientRect().height : 0);
    return Math.max(1, Math.min(MOST_SHOWN_ROWS, Math.floor((room + 0.5) / rowHeight)));
  }

  // Whether the table has a room of its own to fill (where the page does
  // not scroll: a landscape screen).
  function fillsItsRoom() {
    return !!view.tableFrame && getComputedStyle(view.tableFrame).flexGrow !== '0';
  }

  // Whether the table's last row reaches below its frame.
  function rowsOverflow() {
    const frame = view.tableFrame;
    const last = view.rows.lastElementChild;
    return !!last && last.getBoundingClientRect().bottom > frame.getBoundingClientRect().bottom + 0.5;
  }

  // Makes the table's rows fit its frame exactly: the oldest shown dropped
  // while the last reaches below the frame, then older rows of the log put
  // back on top while they fit.
  function fitRows() {
    while (view.rows.children.length > 1 && rowsOverflow()) {
      view.rows.firstElementChild.remove();
      shownRowKeys = shownRowKeys.slice(1);
    }
    for (let tries = 0; tries < MOST_SHOWN_ROWS; ++tries) {
      const shown = view.rows.children.length;
      if (shown >= MOST_SHOWN_ROWS || shown >= logRows.length || rowsOverflow()) break;
      const older = logRows[logRows.length - shown - 1];
      view.rows.prepend(makeRow(older));
      if (rowsOverflow()) {
        view.rows.firstElementChild.remove();
        break;
      }
      shownRowKeys = [rowKey(older)].concat(shownRowKeys);
    }
  }

  function setRowCount(shown, count) {
    if (!view.rowCount) return;
    setText(view.rowCount, count > shown ? 'LAST ' + shown + ' OF ' + count + ' ROWS'
                                         : count === 1 ? '1 ROW' : count + ' ROWS');
  }

  function setEmpty(empty) {
    if (view.rowsEmpty && view.rowsEmpty.hidden !== !empty) view.rowsEmpty.hidden = !empty;
  }

  // The full view's table from the log: the last rows that fit. Drawn once
  // with what it had, it is measured and drawn again should the room call
  // for another count.
  function renderLastRows() {
    for (let pass = 0; pass < 2; ++pass) {
      const limit = shownRowLimit();
      const shown = logRows.slice(-limit);
      renderRows(shown);
      if (shownRowLimit() === limit) break;
    }
    // Rows of long names take more than one line: the oldest go until the
    // rest fit whole, then older ones come back while they fit.
    if (options.rows === null && fillsItsRoom()) fitRows();
    const shown = view.rows.children.length;
    setEmpty(logCount === 0);
    setRowCount(shown, logCount);
  }

  function atBottom() {
    const page = document.documentElement;
    return window.innerHeight + window.scrollY >= page.scrollHeight - FOLLOW_SLACK_PX;
  }

  function followNewest() {
    window.scrollTo(0, document.documentElement.scrollHeight);
    setHidden(view.follow, true);
  }

  // The whole log page's table: new rows appended, anything else drawn
  // again; it follows the newest row unless the viewer has scrolled up
  // (then a button offers the way back down).
  function renderWholeLog(appended) {
    const following = !logKnown || atBottom();
    if (appended && view.rows.children.length + appended === logRows.length) {
      view.rows.append(...logRows.slice(-appended).map(makeRow));
    } else if (!appended) {
      view.rows.replaceChildren(...logRows.map(makeRow));
    }
    logKnown = true;
    setEmpty(logCount === 0);
    setRowCount(logRows.length, logCount);
    if (following) followNewest();
    else if (appended) setHidden(view.follow, false);
  }

  // A log frame: the rows from `from` on, after the rows the page has or
  // in their place.
  function onLog(message) {
    if (!takesLog || !Array.isArray(message.rows) || !isFiniteNumber(message.from) ||
        !isFiniteNumber(message.count))
      return;
    const rows = message.rows.filter((row) => row && typeof row === 'object');
    const follows = message.replace !== true && message.from === logFrom + logRows.length;
    if (follows) {
      logRows.push(...rows);
    } else {
      logRows = rows;
      logFrom = message.from;
    }
    logCount = message.count;
    if (wholeLogPage) renderWholeLog(follows ? rows.length : 0);
    else renderLastRows();
  }

  // How the show stands against the plan: "over", "under" or "on".
  function overName(seconds) {
    return seconds > 0 ? 'over' : seconds < 0 ? 'under' : 'on';
  }

  // The plan's line on the full view and the timer: the over or under, the
  // projected curtain down and the curfew, while a plan is set (and the
  // address has not turned it off).
  function renderPlanLine(plan) {
    if (!view.planLine) return;
    const shown = plan && options.plan ? plan : null;
    setHidden(view.planLine, shown === null);
    if (shown === null) return;
    setText(view.planOver, 'PLAN ' + shown.over_text);
    setData(view.planLine, 'over', overName(shown.over_s));
    setText(view.planDown, shown.projected_down_text ? 'DOWN \u2248 ' + shown.projected_down_text : '');
    setText(view.planCurfew, shown.curfew_text);
    setHidden(view.planCurfew, shown.curfew_text === '');
    setData(view.planLine, 'curfew', shown.curfew_margin_s === null ? 'normal' : shown.curfew_level);
  }

  function lengthCell(seconds, signed) {
    if (seconds === null) return makeCell('\u2014', 'time');
    const cell = makeCell(signed ? signedDurationText(seconds) : durationText(seconds), 'time');
    if (signed) cell.dataset.over = overName(seconds);
    return cell;
  }

  // The plan page: the figures, and the plan against the night row by row.
  function renderPlanPage(plan) {
    if (!view.planRows) return;
    setHidden(view.planSummary, plan === null);
    setHidden(view.planEmpty, plan !== null && plan.segments.length > 0);
    if (plan === null) {
      view.planRows.replaceChildren();
      return;
    }
    setText(view.planSegment, plan.segment.toUpperCase());
    setText(view.planOverTotal, plan.over_text);
    setData(view.planOverTotal, 'over', overName(plan.over_s));
    setText(view.planDownTotal, plan.projected_down_text ? '\u2248 ' + plan.projected_down_text : '');
    setHidden(view.planCurfewFigure, plan.curfew_text === '');
    setText(view.planCurfewTotal, plan.curfew_text);
    setData(view.planSummary, 'curfew', plan.curfew_margin_s === null ? 'normal' : plan.curfew_level);
    view.planRows.replaceChildren(...plan.segments.map((segment) => {
      const tr = document.createElement('tr');
      tr.dataset.kind = segment.kind;
      tr.dataset.current = String(segment.current);
      tr.dataset.played = String(segment.actual_s !== null);
      const name = makeCell(segment.name, 'event');
      name.title = segment.name;
      tr.append(name, lengthCell(segment.planned_s, false), lengthCell(segment.actual_s, false),
                lengthCell(segment.difference_s, true));
      return tr;
    }));
  }

  // The clock check's badge: amber when the clock is off, plain when it is
  // unchecked; the server or the system's word beside it as its title.
  function renderClockBadge(clock) {
    if (!view.clockBadge) return;
    const shown = clock && options.clock ? clock : null;
    setHidden(view.clockBadge, shown === null);
    if (shown === null) return;
    setText(view.clockBadge, shown.badge);
    setData(view.clockBadge, 'level', shown.level);
    if (view.clockBadge.title !== shown.source) view.clockBadge.title = shown.source;
  }

  function renderState() {
    document.body.dataset.seq = String(state.seq);
    setData(document.body, 'blackout', String(state.blackout));
    setData(document.body, 'running', String(state.running));
    setText(view.message, state.message);
    if (view.message) view.message.style.setProperty('--message-scale', String(messageScale(state.message)));
    setHidden(view.message, state.message === '');
    if (view.timerState) {
      setData(view.timerState, 'running', String(state.running));
      setText(view.timerState, state.running ? 'RUNNING' : 'STOPPED');
    }
    renderPlanLine(state.plan);
    renderPlanPage(state.plan);
    renderClockBadge(state.clock);
    if (view.rows && !takesLog) {
      renderRows(state.rows);
      setEmpty(state.rows.length === 0);
      setRowCount(state.rows.length, state.row_count);
    }
  }

  function onState(message, receivedMs, arrivedAt) {
    const next = readState(message);
    if (!next) return;
    if (timeSamples.length === 0) offsetMs = offsetFromState(next.server_ms, receivedMs);
    state = next;
    // Only a link that brought a state counts as made: one that a server
    // turns away at once keeps backing off.
    attempts = 0;
    setConnection('live');
    renderState();
    tick();
    // For benchmarks: when the DOM showed this state, and when its frame
    // reached the page (both wall-clock ms).
    window.corvaneApplied = {
      seq: state.seq,
      at: performance.timeOrigin + performance.now(),
      arrived: performance.timeOrigin + arrivedAt,
    };
  }

  function onTimeAnswer(message, receivedMs) {
    if (timeRequestMs === null || message.client_ms !== timeRequestMs || !isFiniteNumber(message.server_ms))
      return;
    const sample = {
      offset: offsetFromEcho(timeRequestMs, message.server_ms, receivedMs),
      roundTrip: Math.max(0, receivedMs - timeRequestMs),
    };
    timeRequestMs = null;
    timeSamples = nextTimeSamples(timeSamples, sample, TIME_SAMPLES_KEPT);
    const best = bestTimeSample(timeSamples);
    if (best.offset !== offsetMs) {
      offsetMs = best.offset;
      tick();
    }
  }

  // Asks Corvane's clock (an answer still awaited is given up: its round
  // trip would be too long to count).
  function askTime(link) {
    if (link !== socket || link.readyState !== 1) return;
    timeRequestMs = pageNow();
    try {
      link.send(JSON.stringify({type: 'time', client_ms: timeRequestMs}));
    } catch (error) {
      // a link closing meanwhile: its close event follows
    }
  }

  function watchSilence() {
    clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => dropConnection(socket), SILENCE_LIMIT_MS);
  }

  function onMessage(event) {
    const receivedMs = pageNow();
    watchSilence();
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.type === 'state') onState(message, receivedMs, event.timeStamp);
    else if (message.type === 'log') onLog(message);
    else if (message.type === 'time') onTimeAnswer(message, receivedMs);
  }

  // The link `which` is gone (closed, failed or silent): say so, blank the
  // clocks and try again after a pause.
  function dropConnection(which) {
    if (which !== socket) return; // an older link, already replaced
    socket = null;
    clearTimeout(silenceTimer);
    clearInterval(timeCheckTimer);
    timeCheckTimer = 0;
    which.onopen = which.onmessage = which.onclose = which.onerror = null;
    try {
      which.close();
    } catch (error) {
      // closing a link that never opened may throw; it is dropped either way
    }
    state = null;
    timeRequestMs = null;
    timeSamples = [];
    // The next link brings the whole log again.
    logRows = [];
    logFrom = 0;
    logKnown = false;
    // A screen that lost the link shows no stale word from the desk, and
    // wakes from a blackout so the loss can be seen.
    setHidden(view.message, true);
    // Nor a stale plan or clock word.
    renderPlanLine(null);
    renderClockBadge(null);
    setData(document.body, 'blackout', 'false');
    setConnection('lost');
    if (view.timerState) setText(view.timerState, '');
    tick();
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, reconnectDelay(attempts));
    attempts += 1;
  }

  function liveUrl() {
    const url = new URL('live', window.location.href);
    url.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = takesLog ? '?log=all' : '';
    url.hash = '';
    return url.href;
  }

  function connect() {
    reconnectTimer = 0;
    let link;
    try {
      link = new WebSocket(liveUrl());
    } catch (error) {
      socket = {close() {}};
      dropConnection(socket);
      return;
    }
    socket = link;
    watchSilence();
    link.onopen = () => {
      askTime(link);
      clearInterval(timeCheckTimer);
      timeCheckTimer = setInterval(() => askTime(link), TIME_CHECK_MS);
    };
    link.onmessage = onMessage;
    link.onclose = () => dropConnection(link);
    link.onerror = () => dropConnection(link);
  }

  // A tab brought back to the front draws at once (background tabs run
  // their timers late).
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) tick();
  });

  // For tests and curious viewers: the pure parts, and the page's own view
  // of the link.
  window.CorvaneView = {
    formatElapsed,
    formatTimeOfDay,
    timerSecondsAt,
    offsetFromState,
    offsetFromEcho,
    nextTimeSamples,
    bestTimeSample,
    messageScale,
    msUntilNextSecond,
    reconnectDelay,
    sourceKey,
    rowShift,
    readOptions,
    readBackground,
    totalsAt,
    countdownAt,
    callAt,
    durationText,
    signedDurationText,
    offset: () => offsetMs,
  };

  function hideWhole(element, hidden) {
    if (element) setHidden(element, hidden);
  }

  // What the address asks of the page: the parts it leaves out hidden, the
  // digits' size and the background (a value readBackground has checked,
  // set as a style property, never written into markup).
  function applyOptions() {
    const body = document.body;
    const panelOf = (element) => (element ? element.closest('.clock-panel') : null);
    hideWhole(panelOf(view.wallClock), !options.clocks.wall);
    if (body.classList.contains('timer-view')) {
      hideWhole(document.querySelector('.timer-main'), !options.clocks.timer);
      hideWhole(document.querySelector('.timer-head'), !options.clocks.timer);
    } else {
      hideWhole(panelOf(view.showTimer), !options.clocks.timer);
    }
    hideWhole(document.querySelector('.layout > .clocks'),
              !options.clocks.wall && !options.clocks.timer);
    if (!wholeLogPage) {
      hideWhole(view.tableFrame, !options.log);
      hideWhole(document.querySelector('.layout .section-head'), !options.log);
      hideWhole(document.querySelector('.totals'), !options.totals);
      hideWhole(document.querySelector('.layout > .log'), !options.log && !options.totals);
    }
    body.dataset.logPanel = options.log ? 'on' : 'off';
    body.dataset.digits = options.digits;
    body.dataset.liveBadge = options.live ? 'on' : 'off';
    // No clock but the countdown: the countdown is the main figure.
    body.dataset.countdownMain =
        String(options.clocks.countdown && !options.clocks.timer &&
               (!options.clocks.wall || body.classList.contains('timer-view')));
    if (options.bg !== null) {
      document.documentElement.style.setProperty('--page-bg', options.bg);
      // A transparent page stays transparent when blacked out.
      if (options.bg === 'transparent')
        document.documentElement.style.setProperty('--blackout-bg', 'transparent');
    }
  }

  // A screen that changes size or turns draws the rows that fit it.
  if (view.tableFrame && takesLog && !wholeLogPage && typeof ResizeObserver === 'function') {
    let lastHeight = -1;
    new ResizeObserver(() => {
      const height = view.tableFrame.clientHeight;
      if (height !== lastHeight && state) {
        lastHeight = height;
        renderLastRows();
      }
    }).observe(view.tableFrame);
  }

  // The whole log's column headers stay just under the bar and message,
  // which stay at the top of the window.
  if (view.logTop && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      document.body.style.setProperty('--log-top-height', view.logTop.offsetHeight + 'px');
    }).observe(view.logTop);
  }

  if (view.follow) view.follow.addEventListener('click', followNewest);
  if (wholeLogPage) {
    window.addEventListener('scroll', () => {
      if (atBottom()) setHidden(view.follow, true);
    }, {passive: true});
  }

  applyOptions();
  setConnection('connecting');
  renderClocks();
  connect();
})();
