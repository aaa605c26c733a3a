// The station's page: follows /events and draws what it is sent. Every name
// and message goes in as text (textContent), never as markup.
'use strict';
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const COLOURS = ['waiting', 'updating', 'completed', 'failed'];

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgElement(tag, attributes) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    return node;
  }

  function setText(id, text) { document.getElementById(id).textContent = text; }

  const seconds = value => (typeof value === 'number' ? value.toFixed(1) : '–');
  const percent = value => (typeof value === 'number' ? (value * 100).toFixed(1) + ' %' : '–');
  const clock = utc => {
    const time = new Date(utc);
    return isNaN(time) ? String(utc) : time.toLocaleTimeString([], { hour12: false });
  };

  function tile(slot) {
    const colour = COLOURS.includes(slot.colour) ? slot.colour : 'waiting';
    const node = element('article', 'tile state-' + colour);
    node.dataset.slot = slot.slot;
    node.append(element('div', 'slot', slot.slot),
                element('div', 'adapter', slot.adapter || ''),
                element('div', 'state', slot.state));
    const progress = Math.min(Math.max(Number(slot.progress) || 0, 0), 1);
    const bar = element('div', 'bar');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.setAttribute('aria-valuenow', String(Math.round(progress * 100)));
    const fill = element('div', 'fill');
    fill.style.width = (progress * 100).toFixed(1) + '%';
    bar.append(fill);
    const figures = element('div', 'figures');
    figures.append(element('span', 'seconds', seconds(slot.seconds) + ' s'),
                   element('span', 'done', slot.boards_done + ' done'),
                   element('span', 'failed', slot.boards_failed + ' failed'));
    node.append(bar, figures, element('div', 'message', slot.message || ''));
    return node;
  }

  function recentRow(board) {
    const row = element('tr', board.completed ? 'completed' : 'failed');
    row.append(element('td', '', clock(board.finished_at)), element('td', '', board.slot),
               element('td', '', board.result), element('td', '', seconds(board.seconds)),
               element('td', '', board.message));
    return row;
  }

  // Boards per quarter hour as bars, the failed ones in red at the foot.
  function chart(quarters) {
    const width = 400, height = 160, foot = 18;
    const svg = svgElement('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img' });
    svg.append(svgElement('title', {}));
    svg.firstChild.textContent = 'boards per quarter hour';
    const most = Math.max(1, ...quarters.map(q => q.boards));
    const step = width / Math.max(quarters.length, 1);
    quarters.forEach((quarter, index) => {
      const x = index * step + step * 0.1, barWidth = step * 0.8;
      const scale = value => (value / most) * (height - foot - 14);
      const group = svgElement('g', { class: 'quarter' });
      const label = svgElement('title', {});
      label.textContent = `${clock(quarter.start)}: ${quarter.boards} boards, ${quarter.failed} failed`;
      group.append(label,
        svgElement('rect', { class: 'boards', x, width: barWidth, y: height - foot - scale(quarter.boards), height: scale(quarter.boards) }),
        svgElement('rect', { class: 'failed', x, width: barWidth, y: height - foot - scale(quarter.failed), height: scale(quarter.failed) }));
      if (index % Math.ceil(quarters.length / 6) === 0) {
        const tick = svgElement('text', { x, y: height - 4 });
        tick.textContent = clock(quarter.start).slice(0, 5);
        group.append(tick);
      }
      svg.append(group);
    });
    document.getElementById('chart').replaceChildren(svg);
  }

  function render(status) {
    setText('station', status.station);
    setText('image-name', status.image.name);
    setText('image-format', status.image.format);
    setText('image-crc', '0x' + Number(status.image.crc).toString(16).padStart(4, '0'));
    document.title = 'dfut station ' + status.station;
    const totals = status.totals;
    setText('total-boards', String(totals.boards));
    setText('total-completed', String(totals.completed));
    setText('total-failed', String(totals.failed));
    setText('total-yield', percent(totals.yield));
    setText('total-mean', seconds(totals.mean_seconds));
    document.getElementById('slots').replaceChildren(...status.slots.map(tile));
    document.querySelector('#recent tbody').replaceChildren(...status.recent_boards.map(recentRow));
    chart(status.quarter_hours);
    // For whoever watches the page: which state it shows and since when.
    document.body.dataset.sequence = String(status.sequence);
    document.body.dataset.shownAt = String(Date.now());
  }

  function setConnection(live, words) {
    const badge = document.getElementById('connection');
    badge.className = live ? 'live' : 'lost';
    badge.textContent = words;
    document.body.classList.toggle('stale', !live);
  }

  // The browser retries a dropped stream by itself; a refused one (the server
  // answering 503, or a station that came back as something else) we retry.
  function connect() {
    const source = new EventSource('/events');
    source.onmessage = event => {
      render(JSON.parse(event.data));
      setConnection(true, 'live');
    };
    source.onerror = () => {
      setConnection(false, 'connection lost, trying again…');
      if (source.readyState === EventSource.CLOSED) {
        source.close();
        setTimeout(connect, 5000);  // as the refusal's Retry-After asks
      }
    };
  }

  connect();
})();
