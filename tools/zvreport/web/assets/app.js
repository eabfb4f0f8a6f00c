// The web viewer: the site tree, a session's events with sensor and filter check boxes, the
// selected event's pictures and the site view with the events' positions. Reads /api only.
"use strict";

const ROW_HEIGHT = 22;
const POLL_MS = 3000;
const VIDEO_FILTER = -1;  // the synthetic "Only with video" entry
const $ = (id) => document.getElementById(id);

const state = {
  session: null,      // {site, date, time, latest}
  events: [],         // the whole list, as /api/events gives it
  shown: [],          // indexes into events that pass the check boxes
  selected: -1,       // index into events
  pictureAt: 0,       // which of the selected event's pictures is shown
  sensorsOff: new Set(),
  filtersOff: new Set(),
  onlyVideo: false,
  pollTimer: 0,
  generation: 0,      // bumped on every session change; stale answers are dropped
  background: null,   // the background's natural size
};

// --- access -----------------------------------------------------------------------------

function token() {
  const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (m) {
    sessionStorage.setItem("zvToken", decodeURIComponent(m[1]));
    history.replaceState(null, "", location.pathname);
  }
  return sessionStorage.getItem("zvToken") || "";
}

async function api(endpoint, params, asBlob) {
  const query = new URLSearchParams(params).toString();
  for (let attempt = 0; attempt < 2; ++attempt) {
    const headers = {};
    const t = token();
    if (t) headers.Authorization = "Bearer " + t;
    const res = await fetch("/api/" + endpoint + (query ? "?" + query : ""), { headers });
    if (res.status === 401 && attempt === 0) {
      const entered = window.prompt("This viewer needs its access token:");
      if (entered === null) break;
      sessionStorage.setItem("zvToken", entered.trim());
      continue;
    }
    if (!res.ok) {
      let message = res.statusText;
      try { message = (await res.json()).error; } catch (e) { /* not JSON */ }
      const error = new Error(message);
      error.status = res.status;
      throw error;
    }
    const body = asBlob ? await res.blob() : await res.json();
    return { body, incomplete: res.headers.get("X-Zvreport-Incomplete") };
  }
  throw new Error("not authorised");
}

function status(text) { $("status").textContent = text; }

// --- the site tree ----------------------------------------------------------------------

const sitePath = (path) => path.replace(/\\/g, "/");
const lastName = (path) => path.split(/[\\/]/).filter(Boolean).pop() || path;

function node(label, onOpen) {
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = label;
  details.appendChild(summary);
  let loaded = false;
  details.addEventListener("toggle", () => {
    if (details.open && !loaded) { loaded = true; onOpen(details); }
  });
  return details;
}

async function fill(parent, loader) {
  try { await loader(); } catch (e) {
    const note = document.createElement("div");
    note.className = "session";
    note.textContent = e.status === 404 ? "(none)" : "(" + e.message + ")";
    parent.appendChild(note);
  }
}

function siteNode(path) {
  return node(lastName(path), (details) => fill(details, async () => {
    const site = sitePath(path);
    const children = await api("sites", { path: site }).catch(() => ({ body: [] }));
    for (const child of children.body) details.appendChild(siteNode(child));
    const dates = await api("dates", { site });
    for (const date of dates.body.slice().reverse()) details.appendChild(dateNode(site, date));
  }));
}

function dateNode(site, date) {
  return node(date.replace(/-/g, "/"), (details) => fill(details, async () => {
    const sessions = (await api("sessions", { site, date })).body;
    sessions.forEach((time, i) => {
      const item = document.createElement("a");
      item.className = "session";
      item.href = "#";
      item.textContent = time;
      item.dataset.session = site + " " + date + " " + time;
      item.addEventListener("click", (ev) => {
        ev.preventDefault();
        document.querySelectorAll(".session.selected").forEach((s) => s.classList.remove("selected"));
        item.classList.add("selected");
        openSession({ site, date, time, latest: i === sessions.length - 1 });
      });
      details.appendChild(item);
    });
  }));
}

async function loadTree() {
  try {
    const sites = (await api("sites", {})).body;
    for (const site of sites) $("tree").appendChild(siteNode(site));
    status("Ready");
  } catch (e) { status("Error: " + e.message); }
}

// --- a session --------------------------------------------------------------------------

async function openSession(session) {
  const generation = ++state.generation;
  clearTimeout(state.pollTimer);
  Object.assign(state, { session, events: [], shown: [], selected: -1, pictureAt: 0 });
  state.sensorsOff.clear();
  state.filtersOff.clear();
  state.onlyVideo = false;
  $("where").textContent = session.site + "  " + session.date + "  " + session.time;
  status("Loading...");
  showPicture();
  const key = { site: session.site, date: session.date, time: session.time };
  try {
    const [sensors, filters, events] = await Promise.all(
      [api("sensors", key), api("filters", key), api("events", key)]);
    if (generation !== state.generation) return;
    state.events = events.body;
    fillChecks(sensors.body, filters.body);
    refilter();
    loadBackground(key, generation);
    status(events.incomplete ? "Ready (" + events.incomplete + ")" : "Ready");
  } catch (e) {
    if (generation === state.generation) status("Error: " + e.message);
  }
  if (session.latest) schedulePoll(generation);
}

// The current session grows while it records: ask for what came after the known events.
function schedulePoll(generation) {
  state.pollTimer = setTimeout(async () => {
    if (generation !== state.generation) return;
    const s = state.session;
    try {
      const more = await api("events", { site: s.site, date: s.date, time: s.time,
        offset: state.events.length, limit: 100000 });
      if (generation !== state.generation) return;
      if (more.body.length) {
        state.events.push(...more.body);
        refilter(true);
      }
    } catch (e) { /* the next poll tries again */ }
    schedulePoll(generation);
  }, POLL_MS);
}

function check(list, label, on, toggle) {
  const li = document.createElement("li");
  const lab = document.createElement("label");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = on;
  box.addEventListener("change", () => { toggle(box.checked); refilter(); });
  lab.append(box, " " + label);
  li.appendChild(lab);
  list.appendChild(li);
}

function fillChecks(sensors, filters) {
  $("sensors").replaceChildren();
  $("filters").replaceChildren();
  for (const s of sensors)
    check($("sensors"), s.name, true, (on) => on ? state.sensorsOff.delete(s.id) : state.sensorsOff.add(s.id));
  check($("filters"), "Only with video", false, (on) => { state.onlyVideo = on; });
  for (const f of filters)
    check($("filters"), f.name, true, (on) => on ? state.filtersOff.delete(f.id) : state.filtersOff.add(f.id));
}

function passes(e) {
  if (state.onlyVideo && e.pictures.length === 0) return false;
  if (state.filtersOff.has(e.filter.id)) return false;
  if (e.sensor !== undefined && state.sensorsOff.has(e.sensor)) return false;
  return true;
}

function refilter(keepScroll) {
  const list = $("events");
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - ROW_HEIGHT;
  state.shown = [];
  state.events.forEach((e, i) => { if (passes(e)) state.shown.push(i); });
  $("events-spacer").style.height = state.shown.length * ROW_HEIGHT + "px";
  if (keepScroll && atEnd) list.scrollTop = list.scrollHeight;
  if (state.selected >= 0 && !passes(state.events[state.selected])) select(-1);
  renderRows();
  drawMarks();
}

// Only the rows in view exist: a session of any length scrolls alike.
function renderRows() {
  const list = $("events");
  const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - 5);
  const last = Math.min(state.shown.length, Math.ceil((list.scrollTop + list.clientHeight) / ROW_HEIGHT) + 5);
  const rows = [];
  for (let r = first; r < last; ++r) {
    const i = state.shown[r];
    const e = state.events[i];
    const row = document.createElement("div");
    row.className = "row" + (i === state.selected ? " selected" : "");
    row.style.top = r * ROW_HEIGHT + "px";
    row.dataset.index = i;
    for (const text of [e.time.slice(11), e.pictures.length ? "\u25B6" : "", e.source,
      e.filter.name + (e.text ? ": " + e.text : "")]) {
      const cell = document.createElement("span");
      cell.textContent = text;
      row.appendChild(cell);
    }
    rows.push(row);
  }
  $("events-spacer").replaceChildren(...rows);
}

function select(index) {
  state.selected = index;
  state.pictureAt = 0;
  renderRows();
  showPicture();
  drawMarks();
}

function moveSelection(step) {
  if (!state.shown.length) return;
  let r = state.shown.indexOf(state.selected);
  r = Math.max(0, Math.min(state.shown.length - 1, r < 0 ? 0 : r + step));
  select(state.shown[r]);
  const list = $("events");
  const top = r * ROW_HEIGHT;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
}

// --- pictures ---------------------------------------------------------------------------

function setImage(img, blob) {
  if (img.src.startsWith("blob:")) URL.revokeObjectURL(img.src);
  if (blob) img.src = URL.createObjectURL(blob);
  else img.removeAttribute("src");
}

async function showPicture() {
  const e = state.events[state.selected];
  const pictures = e ? e.pictures : [];
  $("prev").disabled = state.pictureAt <= 0;
  $("next").disabled = state.pictureAt >= pictures.length - 1;
  if (!pictures.length) {
    setImage($("picture"), null);
    $("picture-label").textContent = "No picture";
    return;
  }
  const number = pictures[state.pictureAt];
  $("picture-label").textContent = "Picture " + (state.pictureAt + 1) + " of " + pictures.length;
  const s = state.session;
  const want = state.selected + ":" + state.pictureAt;
  $("picture").dataset.want = want;
  try {
    const answer = await api("picture", { site: s.site, date: s.date, time: s.time, number }, true);
    if ($("picture").dataset.want !== want) return;
    setImage($("picture"), answer.body);
    $("picture").dataset.number = number;
  } catch (err) {
    setImage($("picture"), null);
    $("picture-label").textContent = "Picture " + number + ": " + err.message;
  }
}

async function loadBackground(key, generation) {
  try {
    const answer = await api("background", key, true);
    if (generation !== state.generation) return;
    setImage($("background"), answer.body);
  } catch (e) {
    setImage($("background"), null);
  }
}

// The site view: a red dot at every listed event with a position, a white cross at the
// selected one. Positions are fractions of the picture's width and height from its top left.
function drawMarks() {
  const img = $("background");
  const canvas = $("marks");
  const box = $("site-box");
  const w = img.src ? img.clientWidth : 0, h = img.src ? img.clientHeight : 0;
  canvas.width = w;
  canvas.height = h;
  canvas.style.left = (box.clientWidth - w) / 2 + "px";
  canvas.style.top = (box.clientHeight - h) / 2 + "px";
  delete document.body.dataset.cross;
  if (!w || !h) return;
  const g = canvas.getContext("2d");
  g.fillStyle = "#e00";
  for (const i of state.shown) {
    const p = state.events[i].position;
    if (p) g.fillRect(Math.round(p.x * w) - 2, Math.round(p.y * h) - 2, 5, 5);
  }
  const e = state.events[state.selected];
  if (e && e.position) {
    const x = Math.round(e.position.x * w), y = Math.round(e.position.y * h);
    g.strokeStyle = "#fff";
    g.lineWidth = 2;
    g.beginPath();
    g.moveTo(x - 8, y); g.lineTo(x + 8, y);
    g.moveTo(x, y - 8); g.lineTo(x, y + 8);
    g.stroke();
    document.body.dataset.cross = x + "," + y;
  }
}

// --- wiring -----------------------------------------------------------------------------

window.addEventListener("DOMContentLoaded", () => {
  const list = $("events");
  list.addEventListener("scroll", () => requestAnimationFrame(renderRows));
  list.addEventListener("click", (ev) => {
    const row = ev.target.closest(".row");
    if (row) select(Number(row.dataset.index));
  });
  list.addEventListener("keydown", (ev) => {
    const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
    if (ev.key in steps) { ev.preventDefault(); moveSelection(steps[ev.key]); }
  });
  $("prev").addEventListener("click", () => { state.pictureAt--; showPicture(); });
  $("next").addEventListener("click", () => { state.pictureAt++; showPicture(); });
  $("background").addEventListener("load", drawMarks);
  window.addEventListener("resize", () => { renderRows(); drawMarks(); });
  loadTree();
});
