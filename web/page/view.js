// The web view: receives the show's state from Corvane over a WebSocket and
// ticks its clocks itself between changes. Both pages load this script; each
// part of the page is optional, so the timer page simply has fewer of them.
//
// Everything from the server reaches the page through textContent and
// dataset, never as markup.
(function () {
  'use strict';

  const DASHES = '--:--:--';
  // No frame (state, heartbeat or time answer) for this long: the link is dead.
  const SILENCE_LIMIT_MS = 12000;
  const RECONNECT_FIRST_MS = 1000;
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

  // Milliseconds from Corvane's instant `corvaneMs` until either shown clock
  // (or the countdown) turns to its next second, plus a little so the new
  // second has begun.
  function msUntilNextSecond(state, corvaneMs) {
    let wait = 1000 - (((corvaneMs % 1000) + 1000) % 1000);
    if (state && state.running) {
      const seconds = timerSecondsAt(state, corvaneMs);
      if (seconds < 9007199254740992) wait = Math.min(wait, (Math.floor(seconds) + 1 - seconds) * 1000);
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
      const shown = Math.ceil(left);
      return {
        text: countdown.label + ' ' + countdownClock(shown),
        level: left <= countdown.danger_s ? 'danger' : left <= countdown.warning_s ? 'warning' : 'normal',
        overtime: false,
      };
    }
    return {text: countdown.label + ' +' + countdownClock(Math.floor(-left)), level: 'danger', overtime: true};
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

  // A state frame as the page keeps it, or null when a field the clocks need
  // is missing or not a number.
  function readState(message) {
    if (!isFiniteNumber(message.server_ms) || !isFiniteNumber(message.at_ms) ||
        !isFiniteNumber(message.timer_seconds) || typeof message.running !== 'boolean')
      return null;
    const totals = message.totals && typeof message.totals === 'object' ? message.totals : {};
    const screens = message.screens && typeof message.screens === 'object' ? message.screens : {};
    return {
      message: text(screens.message),
      blackout: screens.blackout === true,
      countdown: readCountdown(screens.countdown),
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
    countdownCall: document.getElementById('countdown-call'),
  };

  let state = null; // the last state received on the current connection
  let shownRowKeys = []; // rowKey of each row in the table
  let offsetMs = 0; // Corvane's clock minus Date.now()
  let connectionState = 'connecting';
  let socket = null;
  let timeRequestMs = null; // client_ms of the time request awaiting its answer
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
    const chars = String(Math.max(8, value.length));
    if (element.style.getPropertyValue('--chars') !== chars) element.style.setProperty('--chars', chars);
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
    const countdown = state && connectionState === 'live' ? state.countdown : null;
    const now = countdownAt(countdown, corvaneMs);
    setHidden(view.countdown, now === null);
    if (now === null) return;
    setText(view.countdownText, now.text);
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
    const corvaneMs = Date.now() + offsetMs;
    setDigits(view.wallClock, formatTimeOfDay(corvaneMs, state.utc_offset_s));
    setDigits(view.showTimer, formatElapsed(timerSecondsAt(state, corvaneMs)));
    renderCountdown(corvaneMs);
  }

  // Draws the clocks now and again when the next second begins; between
  // changes this is the page's only work.
  function tick() {
    clearTimeout(tickTimer);
    tickTimer = 0;
    renderClocks();
    if (state && connectionState === 'live')
      tickTimer = setTimeout(tick, msUntilNextSecond(state, Date.now() + offsetMs));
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

  function renderState() {
    document.body.dataset.seq = String(state.seq);
    setData(document.body, 'blackout', String(state.blackout));
    setText(view.message, state.message);
    setHidden(view.message, state.message === '');
    if (view.timerState) {
      setData(view.timerState, 'running', String(state.running));
      setText(view.timerState, state.running ? 'RUNNING' : 'STOPPED');
    }
    if (view.rows) renderRows(state.rows);
    if (view.rowsEmpty && view.rowsEmpty.hidden !== state.rows.length > 0)
      view.rowsEmpty.hidden = state.rows.length > 0;
    if (view.rowCount) {
      setText(view.rowCount, state.row_count > state.rows.length
                                 ? 'LAST ' + state.rows.length + ' OF ' + state.row_count + ' ROWS'
                                 : state.row_count === 1 ? '1 ROW' : state.row_count + ' ROWS');
    }
    setText(view.totalRunning, state.running_text || DASHES);
    setText(view.totalPlaying, state.playing_text || DASHES);
  }

  function onState(message, receivedMs, arrivedAt) {
    const next = readState(message);
    if (!next) return;
    if (!state && timeRequestMs !== null) offsetMs = offsetFromState(next.server_ms, receivedMs);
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
    offsetMs = offsetFromEcho(timeRequestMs, message.server_ms, receivedMs);
    timeRequestMs = null;
    tick();
  }

  function watchSilence() {
    clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => dropConnection(socket), SILENCE_LIMIT_MS);
  }

  function onMessage(event) {
    const receivedMs = Date.now();
    watchSilence();
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.type === 'state') onState(message, receivedMs, event.timeStamp);
    else if (message.type === 'time') onTimeAnswer(message, receivedMs);
  }

  // The link `which` is gone (closed, failed or silent): say so, blank the
  // clocks and try again after a pause.
  function dropConnection(which) {
    if (which !== socket) return; // an older link, already replaced
    socket = null;
    clearTimeout(silenceTimer);
    which.onopen = which.onmessage = which.onclose = which.onerror = null;
    try {
      which.close();
    } catch (error) {
      // closing a link that never opened may throw; it is dropped either way
    }
    state = null;
    timeRequestMs = null;
    // A screen that lost the link shows no stale word from the desk, and
    // wakes from a blackout so the loss can be seen.
    setHidden(view.message, true);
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
    url.search = '';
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
      timeRequestMs = Date.now();
      link.send(JSON.stringify({type: 'time', client_ms: timeRequestMs}));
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
    msUntilNextSecond,
    reconnectDelay,
    sourceKey,
    rowShift,
    countdownAt,
    callAt,
    offset: () => offsetMs,
  };

  setConnection('connecting');
  renderClocks();
  connect();
})();
