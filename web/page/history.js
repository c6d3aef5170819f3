// The show history page: the kept performances as a table, newest first, and
// a chart of each act's and interval's length across the run with the run's
// median, drawn as SVG. It reads /history.json, and again whenever the live
// link brings a change (a conditional request: an unchanged history costs a
// 304 without a body).
//
// Everything from the server reaches the page through textContent and
// attributes, never as markup.
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const RECONNECT_MS = 3000;
  // No frame on the live link (a state or its heartbeat, every 5 s) for
  // this long: Corvane is gone, whether or not the link says so.
  const SILENCE_LIMIT_MS = 12000;
  // A failed read is tried again after this long while the link stands.
  const RETRY_MS = 3000;
  // The chart's margins in CSS pixels: the drawing is made at the width the
  // page gives it (again when that changes), so its labels keep their size.
  const CHART = {left: 52, right: 14, top: 22, bottom: 46};
  // Series colours in show order: acts in the view's bright colours,
  // intervals in greys. A point off its median is drawn in MARKED.
  const ACT_COLOURS = ['#65ff92', '#8ebcff', '#d7a4ff', '#f0c66d', '#8fd9a8', '#a8d9ef'];
  const INTERVAL_COLOURS = ['#9da7a3', '#7d8783', '#b8c0bd'];
  const MARKED = '#f4a08f';

  const view = {
    chart: document.getElementById('history-chart'),
    chartEmpty: document.getElementById('chart-empty'),
    legend: document.getElementById('chart-legend'),
    rows: document.getElementById('history-rows'),
    rowsEmpty: document.getElementById('history-empty'),
    count: document.getElementById('performance-count'),
    threshold: document.getElementById('threshold'),
    connection: document.getElementById('connection'),
  };

  let etag = null;
  let loading = null;
  let again = false;
  let shown = null; // the history on the page
  let chartWidth = 0; // the width the chart was drawn at
  let resizeTimer = 0;
  // The page says LIVE only while the live link carries and the last read of
  // the history succeeded.
  let linked = false;
  let readFailed = false;
  let everLinked = false;
  let silenceTimer = 0;
  let retryTimer = 0;

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function list(value) {
    return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
  }

  // Minutes and seconds of a signed difference, as "+2:05" or "-0:40".
  function signedMinutes(seconds) {
    const whole = Math.round(Math.abs(seconds));
    const sign = seconds < 0 ? '-' : '+';
    return sign + Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  // "Tue 2026-12-01" as "Tue 12-01"; anything else as it is.
  function shortDate(date) {
    const match = /^(\S+) \d{4}-(\d{2}-\d{2})$/.exec(date);
    return match ? match[1] + ' ' + match[2] : date;
  }

  // A step for the value axis (in seconds) that gives at most about six
  // lines: whole minutes from 1 up to 60.
  function axisStep(maxSeconds) {
    const steps = [60, 120, 300, 600, 900, 1200, 1800, 3600];
    for (const step of steps) {
      if (maxSeconds / step <= 6) return step;
    }
    return Math.ceil(maxSeconds / 6 / 3600) * 3600;
  }

  function svg(name, attributes, parent) {
    const element = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    if (parent) parent.appendChild(element);
    return element;
  }

  function svgText(content, attributes, parent) {
    const element = svg('text', attributes, parent);
    element.textContent = content;
    return element;
  }

  function seriesColour(series, actIndex, intervalIndex) {
    return series.kind === 'act' ? ACT_COLOURS[actIndex % ACT_COLOURS.length]
                                 : INTERVAL_COLOURS[intervalIndex % INTERVAL_COLOURS.length];
  }

  // The chart: x is the performance in run order (oldest left), y the
  // length. Each series is a line with a point a performance, its median a
  // dashed line in the same colour; a point off its median by more than the
  // threshold is ringed in MARKED.
  function renderChart(history) {
    const series = list(history.series);
    const performances = list(history.performances);
    const count = performances.length;
    view.chart.replaceChildren();
    view.legend.replaceChildren();
    const width = Math.max(320, Math.round(view.chart.parentNode.clientWidth || 960) - 2);
    const height = Math.round(Math.min(420, Math.max(220, window.innerHeight * 0.42)));
    view.chart.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    view.chart.setAttribute('width', String(width));
    view.chart.setAttribute('height', String(height));
    chartWidth = width;
    view.chartEmpty.hidden = count > 0;
    view.chart.dataset.performances = String(count);
    if (count === 0) return;

    let maxSeconds = 60;
    for (const one of series) {
      for (const point of list(one.points)) {
        if (isFiniteNumber(point.seconds)) maxSeconds = Math.max(maxSeconds, point.seconds);
      }
      if (isFiniteNumber(one.median_s)) maxSeconds = Math.max(maxSeconds, one.median_s);
    }
    const step = axisStep(maxSeconds);
    const top = Math.ceil(maxSeconds / step) * step;
    const plotWidth = width - CHART.left - CHART.right;
    const plotHeight = height - CHART.top - CHART.bottom;
    const x = (index) => CHART.left + (count === 1 ? plotWidth / 2 : (index * plotWidth) / (count - 1));
    const y = (seconds) => CHART.top + plotHeight - (Math.max(0, seconds) / top) * plotHeight;

    const grid = svg('g', {class: 'grid'}, view.chart);
    for (let value = 0; value <= top; value += step) {
      svg('line', {x1: CHART.left, x2: width - CHART.right, y1: y(value), y2: y(value)}, grid);
      svgText(String(Math.round(value / 60)), {x: CHART.left - 10, y: y(value) + 5, class: 'axis-label value'},
              grid);
    }
    svgText('MIN', {x: CHART.left - 10, y: CHART.top - 10, class: 'axis-label value'}, grid);
    // Days under the x axis ("Tue 12-01"): at most six, spread over the run.
    const oldestFirst = performances.slice().reverse();
    const labels = Math.min(count, 6);
    for (let i = 0; i < labels; ++i) {
      const index = labels === 1 ? 0 : Math.round((i * (count - 1)) / (labels - 1));
      const anchor = count === 1 ? 'middle' : i === 0 ? 'start' : i === labels - 1 ? 'end' : 'middle';
      svgText(shortDate(text(oldestFirst[index].date)), {x: x(index), y: height - 22,
                                                         class: 'axis-label date', 'text-anchor': anchor},
              grid);
    }
    svgText('PERFORMANCES, OLDEST FIRST', {x: CHART.left + plotWidth / 2, y: height - 3,
                                          class: 'axis-label caption', 'text-anchor': 'middle'}, grid);

    let acts = 0;
    let intervals = 0;
    for (const one of series) {
      const colour = seriesColour(one, acts, intervals);
      if (one.kind === 'act') acts += 1;
      else intervals += 1;
      const name = text(one.name);
      const group = svg('g', {class: 'series', 'data-series': name, 'data-kind': text(one.kind)}, view.chart);
      const points = list(one.points).filter((point) => isFiniteNumber(point.index) && isFiniteNumber(point.seconds));
      if (isFiniteNumber(one.median_s)) {
        svg('line', {class: 'median', x1: CHART.left, x2: width - CHART.right, y1: y(one.median_s),
                     y2: y(one.median_s), stroke: colour, 'data-seconds': one.median_s}, group);
      }
      if (points.length > 1) {
        svg('polyline', {class: 'series-line', stroke: colour,
                         points: points.map((point) => x(point.index) + ',' + y(point.seconds)).join(' ')},
            group);
      }
      for (const point of points) {
        const marked = point.marked === true;
        const circle = svg('circle', {class: marked ? 'point marked' : 'point', cx: x(point.index),
                                      cy: y(point.seconds), r: marked ? 6 : 3.5, fill: marked ? MARKED : colour,
                                      'data-id': isFiniteNumber(point.id) ? point.id : '',
                                      'data-seconds': point.seconds, 'data-marked': String(marked)},
                           group);
        const title = svg('title', {}, circle);
        title.textContent = name + ' · ' + text(point.date) + ' · ' + text(point.text) +
                            (isFiniteNumber(point.off_median_s) ? ' (' + signedMinutes(point.off_median_s) +
                                                                     ' against the median)'
                                                                 : '');
      }
      const item = document.createElement('span');
      item.className = 'legend-item';
      item.dataset.kind = text(one.kind);
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = colour;
      const label = document.createElement('span');
      label.textContent = name + (isFiniteNumber(one.median_s) ? ' · median ' + text(one.median_text) : '');
      item.append(swatch, label);
      view.legend.appendChild(item);
    }
    if (series.some((one) => list(one.points).some((point) => point.marked === true))) {
      const item = document.createElement('span');
      item.className = 'legend-item';
      const swatch = document.createElement('span');
      swatch.className = 'swatch marked';
      const label = document.createElement('span');
      label.textContent = 'OFF ITS MEDIAN';
      item.append(swatch, label);
      view.legend.appendChild(item);
    }
  }

  function cell(content, className) {
    const td = document.createElement('td');
    td.className = className;
    td.textContent = content;
    return td;
  }

  // The acts' or intervals' lengths, one span each; a marked act says by how
  // much it is off its median.
  function stretchesCell(stretches, className) {
    const td = document.createElement('td');
    td.className = className;
    for (const stretch of stretches) {
      const span = document.createElement('span');
      span.className = 'stretch';
      const marked = stretch.marked === true;
      span.dataset.marked = String(marked);
      span.textContent = (marked ? (stretch.off_median_s > 0 ? '▲ ' : '▼ ') : '') + text(stretch.text);
      span.title = text(stretch.name) + ' ' + text(stretch.up) + '–' + text(stretch.down) +
                   (isFiniteNumber(stretch.off_median_s) ? ', ' + signedMinutes(stretch.off_median_s) +
                                                            ' against the median'
                                                         : '');
      td.appendChild(span);
    }
    return td;
  }

  function renderTable(history) {
    const performances = list(history.performances);
    view.rows.replaceChildren(...performances.map((performance) => {
      const tr = document.createElement('tr');
      tr.dataset.id = isFiniteNumber(performance.id) ? String(performance.id) : '';
      const acts = list(performance.acts);
      tr.dataset.marked = String(acts.some((act) => act.marked === true));
      const late = cell(text(performance.late_text), 'late');
      late.dataset.late = String(isFiniteNumber(performance.late_s) && performance.late_s >= 60);
      tr.append(cell(text(performance.date), 'date'), cell(text(performance.curtain_up), 'time'), late,
                stretchesCell(acts, 'time acts'),
                stretchesCell(list(performance.intervals), 'time intervals'),
                cell(text(performance.total_running_text), 'time'),
                cell(text(performance.total_playing_text), 'time'));
      return tr;
    }));
    view.rowsEmpty.hidden = performances.length > 0;
    view.count.textContent = performances.length === 1 ? '1 PERFORMANCE' : performances.length + ' PERFORMANCES';
    view.threshold.textContent = isFiniteNumber(history.deviation_threshold_s)
                                     ? 'MARKED: AN ACT OFF ITS MEDIAN BY MORE THAN ' +
                                           signedMinutes(history.deviation_threshold_s).slice(1)
                                     : '';
  }

  function render(history) {
    renderTable(history);
    renderChart(history);
    shown = history;
  }

  // The link's and the last read's state on the page: LIVE, CONNECTION
  // LOST, or LOADING… before the first of both.
  function showConnection() {
    const name = linked && !readFailed && shown ? 'live'
                 : !everLinked && !readFailed ? 'connecting' : 'lost';
    const texts = {live: 'LIVE', connecting: 'LOADING…', lost: 'CONNECTION LOST — reconnecting…'};
    document.body.dataset.state = name;
    view.connection.dataset.state = name;
    view.connection.textContent = texts[name];
  }

  // The page changed its width: the chart is drawn again to fit.
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (shown && Math.abs(view.chart.parentNode.clientWidth - 2 - chartWidth) > 1) renderChart(shown);
    }, 150);
  });

  // Reads the history; a request already on its way is followed by one more
  // when it ends, so the newest change is never missed.
  async function load() {
    if (loading) {
      again = true;
      return loading;
    }
    loading = (async () => {
      try {
        const headers = etag ? {'If-None-Match': etag} : {};
        const response = await fetch('history.json', {headers, cache: 'no-store'});
        if (response.status === 503) {
          // The history is still being read: asked again when it says.
          const after = Number.parseInt(response.headers.get('Retry-After') || '', 10);
          readFailed = false;
          clearTimeout(retryTimer);
          retryTimer = setTimeout(() => {
            if (linked) load();
          }, Math.min(Math.max(Number.isFinite(after) ? after : 1, 1), 30) * 1000);
          showConnection();
          return;
        }
        if (response.status !== 304) {
          if (!response.ok) throw new Error('HTTP ' + response.status);
          const history = await response.json();
          etag = response.headers.get('ETag');
          render(history && typeof history === 'object' ? history : {});
        }
        readFailed = false;
        clearTimeout(retryTimer);
      } catch (error) {
        readFailed = true;
        // Tried again while the link stands (and at once when it is back).
        clearTimeout(retryTimer);
        retryTimer = setTimeout(() => {
          if (linked) load();
        }, RETRY_MS);
      }
      showConnection();
    })();
    await loading;
    loading = null;
    if (again) {
      again = false;
      await load();
    }
  }

  // Every change of the show comes over the live link; the history changes
  // only with one (a performance kept or deleted), so each is a cue to ask.
  function connect() {
    const url = new URL('live', window.location.href);
    url.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '';
    url.hash = '';
    let link;
    try {
      link = new WebSocket(url.href);
    } catch (error) {
      setTimeout(connect, RECONNECT_MS);
      return;
    }
    const lost = () => {
      link.onopen = link.onmessage = link.onclose = link.onerror = null;
      clearTimeout(silenceTimer);
      if (linked) {
        linked = false;
        showConnection();
      }
      try {
        link.close();
      } catch (error) {
        // dropped either way
      }
      setTimeout(connect, RECONNECT_MS);
    };
    const watchSilence = () => {
      clearTimeout(silenceTimer);
      silenceTimer = setTimeout(lost, SILENCE_LIMIT_MS);
    };
    watchSilence();
    link.onopen = () => {
      // Back after a loss: the history is read whole again, without the
      // tag of the copy the page has (a Corvane started anew may count its
      // tags from the start again).
      if (everLinked) etag = null;
      linked = true;
      everLinked = true;
      load();
    };
    link.onmessage = (event) => {
      watchSilence();
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      if (message && message.type === 'state') load();
    };
    link.onclose = lost;
    link.onerror = lost;
  }

  window.CorvaneHistory = {signedMinutes, axisStep, shortDate, reload: load};
  load();
  connect();
})();
