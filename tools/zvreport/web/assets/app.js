// The web viewer: the site tree, a session's events with sensor and filter check boxes, the
// selected event's pictures and the site view with the events' positions; a strip of the
// day's events per 10 minutes, a date picker and a search across the history. The address
// names what is shown (#/SITE/DATE/TIME/EVENT), so a reload or a shared link opens the same
// event. Reads /api only.
"use strict";

const ROW_HEIGHT = 22;
const POLL_MS = 3000;
const SEARCH_PAGE = 100;
const BUCKET_MINUTES = 10;
const BUCKETS = 24 * 60 / BUCKET_MINUTES;
const $ = (id) => document.getElementById(id);

const state = {
  session: null,      // {site, date, time, latest}; site as /api/sites names it
  dates: [],          // the session's site's dates
  events: [],         // the whole list, as /api/events gives it
  shown: [],          // indexes into events that pass the check boxes
  selected: -1,       // index into events
  pictureAt: 0,       // which of the selected event's pictures is shown
  sensorsOff: new Set(),
  filtersOff: new Set(),
  onlyVideo: false,
  pollTimer: 0,
  watch: null,        // the AbortController of the newest session's event stream
  generation: 0,      // bumped on every session change; stale answers are dropped
  navigation: 0,      // bumped on every move to an address; a later one wins
  timeline: null,     // {site, date, counts} of the day shown in the strip
  search: null,       // {params, offset, total} of the listed results
  treeReady: null,    // settles when the tree's top level is listed
  following: null,    // the address being followed
  sessionRead: null,  // settles true once the session's events are read (false: they failed)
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
    const total = res.headers.get("X-Total-Count");
    return { body, incomplete: res.headers.get("X-Zvreport-Incomplete"),
             total: total === null ? null : Number(total) };
  }
  throw new Error("not authorised");
}

function status(text) { $("status").textContent = text; }

// A message that stays until the next move: what an address named that is not here.
function notice(text) {
  $("notice").textContent = text || "";
  $("notice").hidden = !text;
}

// --- addresses ----------------------------------------------------------------------------

const displayPath = (path) => path.replace(/\\/g, "/");
const lastName = (path) => path.split(/[\\/]/).filter(Boolean).pop() || path;
const pad = (n) => String(n).padStart(2, "0");

// #/SITE/DATE/TIME/EVENT, the site URL-encoded whole (a nested site's backslashes inside it).
function address(site, date, time, event) {
  let hash = "#/" + encodeURIComponent(site);
  if (date) hash += "/" + date;
  if (date && time) hash += "/" + time;
  if (date && time && event >= 0) hash += "/" + event;
  return hash;
}

// What an address names: {site, date, time, event} with what it leaves out null (event -1);
// null when it is not an address of this page.
function parseAddress(hash) {
  if (!hash.startsWith("#/")) return null;
  let parts;
  try { parts = hash.slice(2).replace(/\/$/, "").split("/").map(decodeURIComponent); } catch (e) { return null; }
  const [site, date = null, time = null, event = null] = parts;
  if (!site || parts.length > 4 || (date && !/^\d{4}-\d\d-\d\d$/.test(date)) ||
      (time && !/^\d\d:\d\d:\d\d$/.test(time)) || (event !== null && !/^\d{1,9}$/.test(event)))
    return null;
  return { site: site.replace(/\//g, "\\"), date, time, event: event === null ? -1 : Number(event) };
}

function currentAddress() {
  const s = state.session;
  return s ? address(s.site, s.date, s.time, state.selected) : "";
}

// Writes what is shown into the address: "push" makes a new history entry, "replace" not.
function setAddress(how) {
  const hash = currentAddress();
  if (!hash || hash === location.hash) return;
  if (how === "push") history.pushState(null, "", hash);
  else history.replaceState(null, "", hash);
}

// Something an address names that is not here.
class NotHere extends Error {}

// The session a target names, its gaps filled: the site's newest date, the date's newest
// session. Throws NotHere with what is missing.
async function resolve(target) {
  const site = target.site;
  let dates;
  try { dates = (await api("dates", { site })).body; } catch (e) {
    throw new NotHere(e.status === 404 ? `There is no site "${displayPath(site)}" here` : e.message);
  }
  if (!dates.length) throw new NotHere(`${displayPath(site)} has no history`);
  const date = target.date || dates[dates.length - 1];
  if (!dates.includes(date)) throw new NotHere(`${displayPath(site)} has no history on ${date}`);
  let sessions;
  try { sessions = (await api("sessions", { site, date })).body; } catch (e) {
    throw new NotHere(e.status === 404 ? `${displayPath(site)} has no sessions on ${date}` : e.message);
  }
  const time = target.time || sessions[sessions.length - 1];
  if (!sessions.includes(time))
    throw new NotHere(`${displayPath(site)} has no session at ${time} on ${date}`);
  return { site, date, time, event: target.event ?? -1, dates,
           latest: time === sessions[sessions.length - 1] };
}

// The newest session: the newest date of the first site that has one, its last session.
async function newest() {
  const sites = (await api("sites", {})).body;
  for (const site of sites) {
    try { return await resolve({ site, date: null, time: null, event: -1 }); } catch (e) { /* next site */ }
  }
  return null;
}

const sameSession = (a, b) => a && b && a.site === b.site && a.date === b.date && a.time === b.time;

// Shows what a target names (null: the newest session) and puts it into the address; `why`
// is said beside it. What is not here is said, and the newest session shown instead.
async function go(target, how, why) {
  const ticket = ++state.navigation;
  notice(why);
  let place;
  try {
    place = target ? await resolve(target) : await newest();
  } catch (e) {
    if (ticket !== state.navigation) return;
    if (!(e instanceof NotHere)) { status("Error: " + e.message); return; }
    notice(e.message + "; showing the newest session instead.");
    how = "replace";
    try { place = await newest(); } catch (e2) { status("Error: " + e2.message); return; }
  }
  if (ticket !== state.navigation) return;
  if (!place) { status("No history recorded"); return; }
  if (!sameSession(state.session, place)) state.sessionRead = openSession(place);
  const read = await state.sessionRead;
  if (ticket !== state.navigation || !read) return;
  let index = place.event;
  if (index >= state.events.length) {
    notice(`Event ${index} is not in the session ${place.time} of ${place.date}` +
           ` (${state.events.length} events); showing the session.`);
    index = -1;
  }
  select(index, { quiet: true, reveal: true });
  setAddress(how);
}

// Follows the address when it changes under the page (back, forward, an edited address).
// A fragment link fires both popstate and hashchange: the second finds the move under way.
function follow() {
  token();  // a token in the address is taken and the address cleared before it is read
  const hash = location.hash;
  if (hash === state.following || (hash && hash === currentAddress())) return;
  state.following = hash;
  const target = parseAddress(hash);
  const why = !hash || hash === "#" || target ? ""
            : `"${hash}" is not an address of this viewer; showing the newest session.`;
  go(target, "replace", why).finally(() => { if (state.following === hash) state.following = null; });
}

// --- the site tree ----------------------------------------------------------------------

// A tree node whose children are read when it is first opened; node.load() reads them now.
function node(label, onOpen) {
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = label;
  details.appendChild(summary);
  let loaded = null;
  details.load = () => (loaded = loaded || onOpen(details));
  details.addEventListener("toggle", () => { if (details.open) details.load(); });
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
  const details = node(lastName(path), (d) => fill(d, async () => {
    // A station that relays other sites holds no dates of its own.
    const children = await api("sites", { path }).catch(() => ({ body: [] }));
    for (const child of children.body) d.appendChild(siteNode(child));
    if (children.body.length) return;
    const dates = await api("dates", { site: path });
    for (const date of dates.body.slice().reverse()) d.appendChild(dateNode(path, date));
  }));
  details.dataset.site = path;
  return details;
}

function dateNode(site, date) {
  const details = node(date.replace(/-/g, "/"), (d) => fill(d, async () => {
    const sessions = (await api("sessions", { site, date })).body;
    for (const time of sessions) {
      const item = document.createElement("a");
      item.className = "session";
      item.href = address(site, date, time);
      item.textContent = time;
      item.dataset.session = site + " " + date + " " + time;
      item.addEventListener("click", (ev) => {
        ev.preventDefault();
        go({ site, date, time, event: -1 }, "push");
      });
      d.appendChild(item);
    }
  }));
  details.dataset.date = date;
  return details;
}

async function loadTree() {
  const sites = (await api("sites", {})).body;
  for (const site of sites) $("tree").appendChild(siteNode(site));
}

const childNode = (parent, key, value) =>
  [...parent.children].find((c) => c.tagName === "DETAILS" && c.dataset[key] === value);

// Opens the tree down to the shown session and marks it.
async function revealInTree(session) {
  try { await state.treeReady; } catch (e) { return; }
  const names = session.site.split("\\");
  let parent = $("tree");
  for (let i = 1; i <= names.length; ++i) {
    const child = childNode(parent, "site", names.slice(0, i).join("\\"));
    if (!child) return;
    child.open = true;
    await child.load();
    parent = child;
  }
  const day = childNode(parent, "date", session.date);
  if (!day || !sameSession(session, state.session)) return;
  day.open = true;
  await day.load();
  const key = session.site + " " + session.date + " " + session.time;
  document.querySelectorAll(".session.selected").forEach((s) => s.classList.remove("selected"));
  const item = [...day.querySelectorAll("a.session")].find((a) => a.dataset.session === key);
  if (item && sameSession(session, state.session)) {
    item.classList.add("selected");
    item.scrollIntoView({ block: "nearest" });
  }
}

// --- a session --------------------------------------------------------------------------

async function openSession(place) {
  const generation = ++state.generation;
  const session = { site: place.site, date: place.date, time: place.time, latest: place.latest };
  clearTimeout(state.pollTimer);
  stopWatch();
  Object.assign(state, { session, events: [], shown: [], selected: -1, pictureAt: 0 });
  state.sensorsOff.clear();
  state.filtersOff.clear();
  state.onlyVideo = false;
  $("where").textContent = displayPath(session.site) + "  " + session.date + "  " + session.time;
  document.title = "Report: " + displayPath(session.site) + " " + session.date + " " + session.time;
  showDay(place.dates, session.date);
  status("Loading...");
  refilter();
  showPicture();
  revealInTree(session);
  loadTimeline(session, generation);
  const key = { site: session.site, date: session.date, time: session.time };
  try {
    const [sensors, filters, events] = await Promise.all(
      [api("sensors", key), api("filters", key), api("events", key)]);
    if (generation !== state.generation) return;
    state.events = events.body;
    fillChecks(sensors.body, filters.body);
    refilter();
    markTimeline();
    loadBackground(key, generation);
    status(events.incomplete ? "Ready (" + events.incomplete + ")" : "Ready");
  } catch (e) {
    if (generation === state.generation) status("Error: " + e.message);
    return false;
  }
  if (session.latest) watchSession(generation);
  return true;
}

function stopWatch() {
  if (state.watch) state.watch.abort();
  state.watch = null;
}
// A page left closes its stream at once (the browser would keep its connection a while).
window.addEventListener("pagehide", stopWatch);

// The newest session's new events as the server's event stream (/api/watch) hands them on,
// read with fetch so that the access token goes in its header as for every other request.
// When the stream cannot be opened or breaks, the page polls instead.
async function watchSession(generation) {
  const s = state.session;
  const controller = new AbortController();
  state.watch = controller;
  const headers = {};
  const t = token();
  if (t) headers.Authorization = "Bearer " + t;
  const query = new URLSearchParams({ site: s.site, since: s.date + " " + s.time }).toString();
  try {
    const res = await fetch("/api/watch?" + query, { headers, signal: controller.signal });
    if (!res.ok || !res.body) throw new Error(res.statusText);
    const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
    let text = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done || generation !== state.generation) break;
      text += value;
      const fresh = [];
      for (let end; (end = text.indexOf("\n\n")) >= 0; text = text.slice(end + 2)) {
        const lines = text.slice(0, end).split("\n");
        if (lines.some((line) => line.startsWith("event:"))) continue;  // a site's notice
        const data = lines.filter((line) => line.startsWith("data:"))
                          .map((line) => line.slice(5).trimStart()).join("\n");
        if (data) fresh.push(JSON.parse(data));
      }
      received(fresh, generation);
    }
  } catch (e) {
    if (controller.signal.aborted) return;
  }
  if (generation === state.generation && state.watch === controller) {
    state.watch = null;
    schedulePoll(generation);
  }
}

// Events of the stream: those of the session shown that follow the events known are added.
function received(hits, generation) {
  if (generation !== state.generation) return;
  const s = state.session;
  const more = [];
  for (const hit of hits) {
    if (hit.site !== s.site || hit.date !== s.date || hit.session !== s.time) continue;
    if (hit.index !== state.events.length + more.length) continue;
    const { site, date, session, ...event } = hit;
    more.push(event);
  }
  if (!more.length) return;
  state.events.push(...more);
  countInTimeline(more);
  refilter(true);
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
        countInTimeline(more.body);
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
  // The search box offers the names this session knows.
  const options = (names) => names.map((name) => Object.assign(document.createElement("option"), { value: name }));
  $("sensor-names").replaceChildren(...options(sensors.map((s) => s.name)));
  $("filter-names").replaceChildren(...options(filters.map((f) => f.name)));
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
    row.id = "event-" + i;
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", i === state.selected ? "true" : "false");
    for (const text of [e.time.slice(11), e.pictures.length ? "\u25B6" : "", e.source,
      e.filter.name + (e.text ? ": " + e.text : "")]) {
      const cell = document.createElement("span");
      cell.textContent = text;
      row.appendChild(cell);
    }
    rows.push(row);
  }
  $("events-spacer").replaceChildren(...rows);
  if (rows.some((row) => row.id === "event-" + state.selected)) list.setAttribute("aria-activedescendant", "event-" + state.selected);
  else list.removeAttribute("aria-activedescendant");
}

// Selects an event (-1: none). Unless quiet, the address follows; with reveal, the list
// scrolls to put it in view.
function select(index, how = {}) {
  state.selected = index;
  state.pictureAt = 0;
  if (how.reveal && index >= 0) scrollToRow(state.shown.indexOf(index), true);
  renderRows();
  showPicture();
  drawMarks();
  markTimeline();
  if (!how.quiet) setAddress("replace");
}

function scrollToRow(r, centre) {
  if (r < 0) return;
  const list = $("events");
  const top = r * ROW_HEIGHT;
  if (centre) list.scrollTop = Math.max(0, top - (list.clientHeight - ROW_HEIGHT) / 2);
  else if (top < list.scrollTop) list.scrollTop = top;
  else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
}

function moveSelection(step) {
  if (!state.shown.length) return;
  let r = state.shown.indexOf(state.selected);
  r = Math.max(0, Math.min(state.shown.length - 1, r < 0 ? 0 : r + step));
  scrollToRow(r, false);
  select(state.shown[r]);
}

// --- the day: date picker and timeline ----------------------------------------------------

function showDay(dates, date) {
  state.dates = dates || [];
  const day = $("day");
  day.disabled = !state.dates.length;
  day.min = state.dates[0] || "";
  day.max = state.dates[state.dates.length - 1] || "";
  day.value = date;
}

// A day picked: its newest session, or a word that the site has no history then.
function pickDay() {
  const s = state.session;
  const date = $("day").value;
  if (!s || !date || date === s.date) return;
  if (state.dates.includes(date)) {
    go({ site: s.site, date, time: null, event: -1 }, "push");
  } else {
    notice(`${displayPath(s.site)} has no history on ${date}.`);
    $("day").value = s.date;
  }
}

const bucketTime = (b) => pad(Math.floor(b * BUCKET_MINUTES / 60)) + ":" + pad(b * BUCKET_MINUTES % 60);
const bucketOf = (time) => Math.floor((Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5))) / BUCKET_MINUTES);

function nextDate(date) {
  const d = new Date(date + "T00:00:00Z");
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
}

// The day's strip, read again with every session opened (the day may have grown); the bars
// of the same day stay meanwhile.
async function loadTimeline(session, generation) {
  const t = state.timeline;
  if (t && t.site === session.site && t.date === session.date) {
    markTimeline();
  } else {
    state.timeline = null;
    $("timeline").replaceChildren();
    $("timeline-note").textContent = "";
  }
  try {
    const answer = await api("timeline", { site: session.site, date: session.date });
    if (generation !== state.generation) return;
    state.timeline = { site: session.site, date: session.date, counts: answer.body.counts.slice() };
    $("timeline-note").textContent = answer.incomplete ? "Incomplete: " + answer.incomplete : "";
    drawTimeline();
  } catch (e) {
    if (generation === state.generation) $("timeline-note").textContent = "No timeline: " + e.message;
  }
}

function barLabel(b, count) {
  const end = b + 1 < BUCKETS ? bucketTime(b + 1) : "24:00";
  return `${bucketTime(b)}\u2013${end}: ${count} event${count === 1 ? "" : "s"}`;
}

function drawTimeline() {
  const counts = state.timeline.counts;
  const most = Math.max(1, ...counts);
  const strip = $("timeline");
  if (strip.children.length !== BUCKETS) {
    strip.replaceChildren(...counts.map((count, b) => {
      const bar = document.createElement("button");
      bar.type = "button";
      bar.className = "bar";
      bar.dataset.bucket = b;
      bar.tabIndex = -1;
      bar.appendChild(document.createElement("span"));
      return bar;
    }));
  }
  counts.forEach((count, b) => {
    const bar = strip.children[b];
    bar.classList.toggle("empty", !count);
    bar.dataset.count = count;
    bar.title = barLabel(b, count);
    bar.setAttribute("aria-label", bar.title);
    bar.firstChild.style.height = count ? Math.max(8, Math.round(100 * count / most)) + "%" : "0";
  });
  markTimeline();
}

// New events of the current session counted into the strip.
function countInTimeline(events) {
  const t = state.timeline;
  if (!t || t.site !== state.session.site || t.date !== state.session.date) return;
  for (const e of events) {
    if (e.time.slice(0, 10) !== t.date) continue;
    const b = bucketOf(e.time.slice(11));
    t.counts[b]++;
  }
  drawTimeline();
}

// Marks the current session's span and the selected event's bar; the one bar the Tab key
// reaches is the selected event's, else the session's first.
function markTimeline() {
  const t = state.timeline;
  const s = state.session;
  const bars = $("timeline").children;
  if (!t || !s || bars.length !== BUCKETS) return;
  const ours = t.site === s.site && t.date === s.date;
  const onDay = state.events.filter((e) => e.time.slice(0, 10) === t.date);
  const first = ours ? bucketOf(s.time) : -1;
  const last = onDay.length ? bucketOf(onDay[onDay.length - 1].time.slice(11)) : first;
  const selected = state.events[state.selected];
  const at = selected && selected.time.slice(0, 10) === t.date ? bucketOf(selected.time.slice(11)) : -1;
  const focus = at >= 0 ? at : Math.max(0, first);
  for (const bar of bars) {
    const b = Number(bar.dataset.bucket);
    bar.classList.toggle("in-session", b >= first && b <= last);
    bar.classList.toggle("at", b === at);
    bar.tabIndex = b === focus ? 0 : -1;
  }
}

// A bar clicked: the first event of those 10 minutes, in whichever session holds it.
async function openBucket(b) {
  const t = state.timeline;
  if (!t) return;
  const nothing = `No events at ${displayPath(t.site)} from ${bucketTime(b)} on ${t.date}.`;
  if (!t.counts[b]) { notice(nothing); return; }
  const from = t.date + "T" + bucketTime(b);
  const to = b + 1 < BUCKETS ? t.date + "T" + bucketTime(b + 1) : nextDate(t.date);
  try {
    const hits = (await api("search", { site: t.site, from, to, limit: 1 })).body;
    if (!hits.length) { notice(nothing); return; }
    const e = hits[0];
    go({ site: e.site, date: e.date, time: e.session, event: e.index }, "push");
  } catch (e) {
    notice("The events of that time could not be read: " + e.message);
  }
}

// --- search -------------------------------------------------------------------------------

function searchParams() {
  const params = new URLSearchParams();
  const add = (name, value) => { if (value.trim()) params.append(name, value.trim()); };
  add("text", $("q-text").value);
  add("from", $("q-from").value);
  add("to", $("q-to").value);
  add("sensor", $("q-sensor").value);
  add("filter", $("q-filter").value);
  if ($("q-scope").value === "site" && state.session) params.append("site", state.session.site);
  return params;
}

async function runSearch(more) {
  if (!more) {
    state.search = { params: searchParams(), offset: 0, total: null };
    $("results-list").replaceChildren();
  }
  const search = state.search;
  $("results").hidden = false;
  $("results-more").hidden = true;
  $("results-count").textContent = "Searching...";
  const params = new URLSearchParams(search.params);
  params.set("offset", search.offset);
  params.set("limit", SEARCH_PAGE);
  let answer;
  try {
    answer = await api("search", params);
  } catch (e) {
    if (search === state.search) $("results-count").textContent = "Search failed: " + e.message;
    return;
  }
  if (search !== state.search) return;
  const hits = answer.body;
  $("results-list").append(...hits.map(resultItem));
  search.offset += hits.length;
  search.total = answer.total !== null ? answer.total
               : hits.length === SEARCH_PAGE ? null : search.offset;
  const found = search.total === null ? `${search.offset}+ events found`
              : `${search.total} event${search.total === 1 ? "" : "s"} found`;
  $("results-count").textContent = (search.offset < (search.total ?? Infinity)
    ? `${found}, ${search.offset} shown` : found) + (answer.incomplete ? " (incomplete: " + answer.incomplete + ")" : "");
  $("results").classList.toggle("incomplete", !!answer.incomplete);
  $("results-more").hidden = search.total !== null && search.offset >= search.total || !hits.length;
}

function resultItem(e) {
  const li = document.createElement("li");
  const link = document.createElement("a");
  link.className = "hit";
  link.href = address(e.site, e.date, e.session, e.index);
  link.dataset.site = e.site;
  link.dataset.date = e.date;
  link.dataset.session = e.session;
  link.dataset.index = e.index;
  for (const text of [displayPath(e.site), e.date, e.session, e.time.slice(11, 19),
    e.filter.name + (e.text ? ": " + e.text : "")]) {
    const cell = document.createElement("span");
    cell.textContent = text;
    link.appendChild(cell);
  }
  li.appendChild(link);
  return li;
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
    delete $("picture").dataset.number;
    $("picture-label").textContent = "No picture";
    return;
  }
  const number = pictures[state.pictureAt];
  $("picture-label").textContent = "Picture " + (state.pictureAt + 1) + " of " + pictures.length;
  const s = state.session;
  const want = s.site + " " + s.date + " " + s.time + " " + state.selected + ":" + state.pictureAt;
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

// Up and down move the focus through a list of links.
function arrowsMoveFocus(list, selector) {
  list.addEventListener("keydown", (ev) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[ev.key];
    if (!step) return;
    const items = [...list.querySelectorAll(selector)];
    const at = items.indexOf(document.activeElement);
    const next = items[Math.max(0, Math.min(items.length - 1, at + step))];
    if (next) { ev.preventDefault(); next.focus(); }
  });
}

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

  // A picked day is taken once the field has settled (typing a year changes it per digit).
  let dayTimer = 0;
  $("day").addEventListener("change", () => { clearTimeout(dayTimer); dayTimer = setTimeout(pickDay, 300); });

  $("timeline").addEventListener("click", (ev) => {
    const bar = ev.target.closest(".bar");
    if (bar) openBucket(Number(bar.dataset.bucket));
  });
  $("timeline").addEventListener("keydown", (ev) => {
    const bars = [...$("timeline").children];
    const at = bars.indexOf(document.activeElement);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: bars.length - 1 }[ev.key];
    if (to === undefined || at < 0) return;
    ev.preventDefault();
    const bar = bars[Math.max(0, Math.min(bars.length - 1, to))];
    bars[at].tabIndex = -1;
    bar.tabIndex = 0;
    bar.focus();
  });

  $("search").addEventListener("submit", (ev) => { ev.preventDefault(); notice(""); runSearch(false); });
  $("results-more").addEventListener("click", () => runSearch(true));
  $("results-close").addEventListener("click", () => { state.search = null; $("results").hidden = true; });
  $("results-list").addEventListener("click", (ev) => {
    const link = ev.target.closest("a.hit");
    if (!link || ev.ctrlKey || ev.metaKey || ev.shiftKey || ev.button !== 0) return;
    ev.preventDefault();
    const d = link.dataset;
    go({ site: d.site, date: d.date, time: d.session, event: Number(d.index) }, "push");
  });
  arrowsMoveFocus($("results-list"), "a.hit");

  window.addEventListener("popstate", follow);
  window.addEventListener("hashchange", follow);

  state.treeReady = loadTree().catch((e) => status("Error: " + e.message));
  follow();
});
