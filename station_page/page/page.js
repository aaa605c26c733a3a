// The station's page: follows /events and draws what it is sent. Every name
// and message goes in as text (textContent), never as markup.
'use strict';
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const COLOURS = ['waiting', 'updating', 'completed', 'failed', 'no_port'];
  // A page the server refuses a stream (it keeps a few, and says 503, which
  // an EventSource cannot read) reads /status.json this often instead, and
  // asks for the stream again as often, as the refusal's Retry-After says.
  const POLL_SECONDS = 5;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgElement(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setText(id, text) { document.getElementById(id).textContent = text; }

  const seconds = value => (typeof value === 'number' ? value.toFixed(1) : '–');
  const percent = value => (typeof value === 'number' ? (value * 100).toFixed(1) + ' %' : '–');
  const clock = utc => {
    const time = new Date(utc);
    return isNaN(time) ? String(utc) : time.toLocaleTimeString([], { hour12: false });
  };
  const hoursMinutes = time =>
    String(time.getHours()).padStart(2, '0') + ':' + String(time.getMinutes()).padStart(2, '0');

  // How a board ended, in the words of the station's terminal rather than
  // the JSON's; a word this page does not know yet is shown plainly.
  const RESULT_WORDS = {
    completed: 'completed',
    crc_failed: 'failed: the CRC differs',
    not_started: 'failed: nothing was sent',
    gave_up: 'failed: gave up',
    interrupted: 'interrupted',
  };
  function resultWords(board) {
    const words = RESULT_WORDS[board.result] || String(board.result).replace(/_/g, ' ');
    return Number.isInteger(board.tries) && board.tries > 1 ? `${words} after ${board.tries} tries` : words;
  }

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
    row.dataset.result = board.result;
    row.append(element('td', '', clock(board.finished_at)), element('td', '', board.slot),
               element('td', 'result', resultWords(board)), element('td', '', seconds(board.seconds)),
               element('td', '', board.message));
    return row;
  }

  // Gridlines at 1, 2 or 5 times a power of ten, at most four above the
  // foot: whole boards, and few enough to read at a glance.
  function scaleStep(most) {
    const rough = most / 4;
    const power = 10 ** Math.floor(Math.log10(rough));
    return Math.max(1, [1, 2, 5, 10].map(factor => factor * power).find(step => step >= rough));
  }

  // Boards per quarter hour as bars on a scale, the failed ones in red at the foot.
  function chart(quarters) {
    const width = 400, height = 160, foot = 18, head = 8, left = 28;
    const svg = svgElement('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img' });
    svg.append(svgElement('title', {}, 'boards per quarter hour'));
    const most = Math.max(1, ...quarters.map(q => q.boards));
    const step = scaleStep(most), top = step * Math.ceil(most / step);
    const scale = value => (value / top) * (height - foot - head);
    const base = height - foot;
    for (let value = 0; value <= top; value += step) {
      const y = base - scale(value);
      const grid = svgElement('g', { class: 'grid' });
      grid.append(svgElement('line', { x1: left, x2: width, y1: y, y2: y }),
                  svgElement('text', { x: left - 4, y: y + 3.5, 'text-anchor': 'end' }, String(value)));
      svg.append(grid);
    }
    const slot = (width - left) / Math.max(quarters.length, 1);
    quarters.forEach((quarter, index) => {
      const x = left + index * slot + slot * 0.1, barWidth = slot * 0.8;
      const group = svgElement('g', { class: 'quarter' });
      group.append(
        svgElement('title', {}, `${clock(quarter.start)}: ${quarter.boards} boards, ${quarter.failed} failed`),
        svgElement('rect', { class: 'boards', x, width: barWidth, y: base - scale(quarter.boards), height: scale(quarter.boards) }),
        svgElement('rect', { class: 'failed', x, width: barWidth, y: base - scale(quarter.failed), height: scale(quarter.failed) }));
      if (index % Math.ceil(quarters.length / 6) === 0)
        group.append(svgElement('text', { x, y: height - 4 }, clock(quarter.start).slice(0, 5)));
      svg.append(group);
    });
    document.getElementById('chart').replaceChildren(svg);
  }

  let shown = false;  // some state of the station is on the page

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
    shown = true;
    // For whoever watches the page: which state it shows and since when.
    document.body.dataset.sequence = String(status.sequence);
    document.body.dataset.shownAt = String(Date.now());
  }

  // live: the stream; polling: /status.json; lost: nothing answers, and what
  // the page shows is greyed out.
  function setConnection(kind, words) {
    const badge = document.getElementById('connection');
    badge.className = kind;
    badge.textContent = words;
    document.body.classList.toggle('stale', kind === 'lost');
  }

  let stoppedAt = null;  // when the station stopped answering; null while it answers
  let heardAt = 0;       // the stream's last state

  function answered(kind, words) {
    stoppedAt = null;
    setConnection(kind, words);
  }

  // Rather than a picture half torn down: the last states, greyed, and when.
  function notAnswered() {
    if (!stoppedAt) stoppedAt = new Date();
    const words = 'the station stopped at ' + hoursMinutes(stoppedAt);
    setConnection('lost', shown ? words + '; these were its last states' : words);
  }

  async function readStatus() {
    try {
      const response = await fetch('/status.json', { cache: 'no-store' });
      if (!response.ok) return false;
      render(await response.json());
      return true;
    } catch (error) {
      return false;
    }
  }

  function connect() {
    const stream = new EventSource('/events');
    stream.onmessage = event => {
      heardAt = Date.now();
      render(JSON.parse(event.data));
      answered('live', 'live');
    };
    stream.onerror = () => {
      // A dropped stream the browser opens again by itself; a refused one we
      // ask for again. Either way /status.json tells whether the station is there.
      const refused = stream.readyState === EventSource.CLOSED;
      if (refused) {
        stream.close();
        setTimeout(connect, POLL_SECONDS * 1000);
      }
      const asked = Date.now();
      readStatus().then(read => {
        if (heardAt > asked) return;  // the stream came back meanwhile
        if (!read) notAnswered();
        else if (refused) answered('polling', `too many pages follow this station: updated every ${POLL_SECONDS} s`);
        else answered('lost', 'connection lost, trying again…');
      });
    };
  }

  connect();
})();
