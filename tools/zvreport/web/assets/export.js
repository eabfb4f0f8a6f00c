// An exported session's page, opened from the unpacked zip without a server: the session's
// events, sensors and filters come embedded in the page (#session), the pictures and the
// background as files beside it. Shows the list with sensor and filter check boxes, the
// selected event's pictures and the background with a dot at every listed event's position.
// Every text of the archive goes in as text, never as markup.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const data = JSON.parse($("session").textContent);
  const included = new Set(data.pictures);
  const state = { shown: [], selected: -1, pictureAt: 0, sensorsOff: new Set(),
    filtersOff: new Set(), onlyVideo: false };

  const picturePath = (n) => "pictures/" + String(n).padStart(8, "0") + ".jpg";

  function passes(e) {
    if (state.onlyVideo && e.pictures.length === 0) return false;
    if (state.filtersOff.has(e.filter.id)) return false;
    if (e.sensor !== undefined && state.sensorsOff.has(e.sensor)) return false;
    return true;
  }

  function renderRows() {
    const rows = state.shown.map((i) => {
      const e = data.events[i];
      const row = document.createElement("div");
      row.className = "row" + (i === state.selected ? " selected" : "");
      row.dataset.index = i;
      for (const text of [e.time.slice(11), e.pictures.length ? "\u25B6" : "", e.source,
        e.filter.name + (e.text ? ": " + e.text : "")]) {
        const cell = document.createElement("span");
        cell.textContent = text;
        row.appendChild(cell);
      }
      return row;
    });
    $("list").replaceChildren(...rows);
  }

  function refilter() {
    state.shown = [];
    data.events.forEach((e, i) => { if (passes(e)) state.shown.push(i); });
    if (state.selected >= 0 && !passes(data.events[state.selected])) state.selected = -1;
    renderRows();
    showPicture();
    drawMarks();
  }

  function select(index) {
    const old = $("list").querySelector(".row.selected");
    if (old) old.classList.remove("selected");
    state.selected = index;
    state.pictureAt = 0;
    const row = $("list").querySelector(`.row[data-index="${index}"]`);
    if (row) {
      row.classList.add("selected");
      row.scrollIntoView({ block: "nearest" });
    }
    showPicture();
    drawMarks();
  }

  function moveSelection(step) {
    if (!state.shown.length) return;
    let r = state.shown.indexOf(state.selected);
    r = Math.max(0, Math.min(state.shown.length - 1, r < 0 ? 0 : r + step));
    select(state.shown[r]);
  }

  function showPicture() {
    const e = data.events[state.selected];
    const pictures = e ? e.pictures : [];
    const img = $("picture");
    $("prev").disabled = state.pictureAt <= 0;
    $("next").disabled = state.pictureAt >= pictures.length - 1;
    delete img.dataset.number;
    if (!pictures.length) {
      img.removeAttribute("src");
      $("picture-label").textContent = "No picture";
      return;
    }
    const number = pictures[state.pictureAt];
    if (!included.has(number)) {
      img.removeAttribute("src");
      $("picture-label").textContent = "Picture " + number + " is not in this export";
      return;
    }
    img.src = picturePath(number);
    img.dataset.number = number;
    $("picture-label").textContent = "Picture " + (state.pictureAt + 1) + " of " + pictures.length;
  }

  // A red dot at every listed event with a position, a white cross at the selected one.
  // Positions are fractions of the picture's width and height from its top left.
  function drawMarks() {
    const img = $("background");
    const marks = $("marks");
    const box = $("site-box");
    const w = img.naturalWidth ? img.clientWidth : 0, h = img.naturalWidth ? img.clientHeight : 0;
    Object.assign(marks.style, { width: w + "px", height: h + "px",
      left: (box.clientWidth - w) / 2 + "px", top: (box.clientHeight - h) / 2 + "px" });
    const dots = [];
    delete document.body.dataset.cross;
    if (w && h) {
      const at = (p) => [Math.round(p.x * w), Math.round(p.y * h)];
      for (const i of state.shown) {
        const p = data.events[i].position;
        if (!p) continue;
        const [x, y] = at(p);
        const dot = document.createElement("span");
        dot.className = "dot";
        Object.assign(dot.style, { left: x - 2 + "px", top: y - 2 + "px" });
        dot.dataset.index = i;
        dots.push(dot);
      }
      const e = data.events[state.selected];
      if (e && e.position) {
        const [x, y] = at(e.position);
        const cross = document.createElement("span");
        cross.className = "cross";
        Object.assign(cross.style, { left: x + "px", top: y + "px" });
        dots.push(cross);
        document.body.dataset.cross = x + "," + y;
      }
    }
    marks.replaceChildren(...dots);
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

  function fact(text) {
    const li = document.createElement("li");
    li.textContent = text;
    $("facts").appendChild(li);
  }

  window.addEventListener("DOMContentLoaded", () => {
    const site = data.site.replace(/\\/g, "/");
    const where = site + "  " + data.date + "  " + data.time;
    document.title = "Report " + where;
    $("where").textContent = where;
    $("session-name").textContent = site;
    fact(data.date + " " + data.time);
    fact(data.events.length + " events");
    fact(data.pictures.length + " pictures");
    $("status").textContent = data.incomplete ? "Exported (" + data.incomplete + ")" : "Exported";
    for (const s of data.sensors)
      check($("sensors"), s.name, true, (on) => on ? state.sensorsOff.delete(s.id) : state.sensorsOff.add(s.id));
    check($("filters"), "Only with video", false, (on) => { state.onlyVideo = on; });
    for (const f of data.filters)
      check($("filters"), f.name, true, (on) => on ? state.filtersOff.delete(f.id) : state.filtersOff.add(f.id));

    const list = $("list");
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
    window.addEventListener("resize", drawMarks);
    if (data.background) $("background").src = "background.jpg";
    refilter();
  });
})();
