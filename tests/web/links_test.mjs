// Drives the web viewer's addresses, search and day strip in headless chromium, against a
// station whose first site "Local" has three sessions and whose remote site "North Gate"
// nests "North Gate\Local":
// - the first load shows the newest session and names it in the address; selecting an event
//   names the event; a reload, and an address of a nested remote site, open the event shown
//   and in view; back goes to the previous address; an address of what is not here says so
//   and shows the newest session; the date picker says when a day has no history;
// - a search for a text lists the matching events (and pages on with "Load more"); a click on
//   one opens its session and selects it;
// - the day strip's bars add up to the day's events, and a click on one selects the first
//   event of those 10 minutes;
// - on a phone's width nothing spills sideways;
// - with the remote station gone, its cache's answers are flagged as incomplete.
// Screenshots: links.png, search.png, timeline.png, narrow.png in OUTDIR.
// Usage: node links_test.mjs URL OUTDIR REMOTE_PID (the remote station, stopped near the end)
import { fail, launchBrowser, watchedPage } from "./browser.mjs";

const [url, outdir, remotePidText] = process.argv.slice(2);
const remotePid = Number(remotePidText);
const base = url.replace(/\/$/, "") + "/";
const started = Date.now();
const step = (n) => console.log(`step ${n} at ${((Date.now() - started) / 1000).toFixed(1)} s`);
const same = (a, b, what) => {
  if (JSON.stringify(a) !== JSON.stringify(b)) fail(`${what}: ${JSON.stringify(a)}, not ${JSON.stringify(b)}`);
};

const browser = await launchBrowser();
try {
  const problems = [];
  let allowed = () => false;  // the failed answers this step asks for
  const page = await watchedPage(browser, problems, (status, answered) => allowed(status, answered));
  await page.setViewport({ width: 1280, height: 800 });

  // What the API holds: every session of Local and of the nested remote site, with events.
  const fetchJson = (path) => page.evaluate(async (p) => (await fetch(p)).json(), path);
  const q = (params) => new URLSearchParams(params).toString();
  await page.goto(base + "app.css");
  async function history(site) {
    const sessions = [];
    for (const date of await fetchJson("/api/dates?" + q({ site }))) {
      for (const time of await fetchJson("/api/sessions?" + q({ site, date }))) {
        const events = await fetchJson("/api/events?" + q({ site, date, time }));
        sessions.push({ site, date, time, events });
      }
    }
    return sessions;
  }
  const sites = await fetchJson("/api/sites");
  same(sites, ["Local", "North Gate"], "sites");
  const local = await history("Local");
  const remote = await history("North Gate\\Local");
  if (local.length !== 3 || remote.length < 1) fail("the fixture has not 3 local sessions and a remote one");
  const newest = local[local.length - 1];
  const addressOf = (s, index) =>
    "#/" + encodeURIComponent(s.site) + "/" + s.date + "/" + s.time + (index === undefined ? "" : "/" + index);

  // What the page shows: the session named in the header, the address, the selected row.
  const shown = () => page.evaluate(() => ({
    where: document.getElementById("where").textContent,
    hash: decodeURIComponent(location.hash),
    rawHash: location.hash,
    status: document.getElementById("status").textContent,
    selected: [...document.querySelectorAll("#events .row.selected")].map((r) => Number(r.dataset.index)),
    notice: document.getElementById("notice")?.hidden === false ? document.getElementById("notice").textContent : "",
    treeSelected: [...document.querySelectorAll("#tree a.session.selected")].map((a) => a.dataset.session),
  }));
  const whereOf = (s) => s.site.replace(/\\/g, "/") + "  " + s.date + "  " + s.time;
  // Waits until the page shows session s (with event `index` selected, or none) and is ready.
  async function waitShown(s, index, why, timeout = 15000) {
    try {
      await page.waitForFunction((where, index) => {
        const rows = [...document.querySelectorAll("#events .row.selected")];
        return document.getElementById("where").textContent === where &&
          document.getElementById("status").textContent.startsWith("Ready") &&
          (index < 0 ? rows.length === 0 : rows.length === 1 && rows[0].dataset.index === String(index));
      }, { timeout }, whereOf(s), index ?? -1);
    } catch (e) {
      fail(`${why}: waiting for ${whereOf(s)} event ${index}, the page shows ${JSON.stringify(await shown())}`);
    }
    return shown();
  }
  // The selected event's first picture is on screen and its row lies inside the list's view.
  async function checkEventShown(event, why) {
    if (event.pictures.length) {
      await page.waitForFunction((n) => {
        const img = document.getElementById("picture");
        return img.complete && img.naturalWidth > 0 && img.dataset.number === String(n);
      }, { timeout: 15000 }, event.pictures[0]).catch(() => fail(why + ": the picture is not shown"));
    }
    const inView = await page.$eval("#events", (list, index) => {
      const row = list.querySelector(`.row[data-index="${index}"]`);
      if (!row) return false;
      const a = row.getBoundingClientRect(), b = list.getBoundingClientRect();
      return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
    }, event.index);
    if (!inView) fail(why + `: event ${event.index} is not scrolled into view`);
  }

  step(1);
  // 1. The first load, without an address: the newest session, named in the address and
  //    marked in the tree.
  // networkidle2: the newest session's event stream (/api/watch) stays open.
  await page.goto(base, { waitUntil: "networkidle2", timeout: 20000 });
  let now = await waitShown(newest, -1, "first load");
  same(now.hash, addressOf(newest), "the first load's address");
  await page.waitForFunction((key) => [...document.querySelectorAll("#tree a.session.selected")]
    .some((a) => a.dataset.session === key), { timeout: 15000 },
  `${newest.site} ${newest.date} ${newest.time}`).catch(() => fail("the tree does not mark the newest session"));

  step(2);
  // 2. Keys move the selection and the address follows: four pages down is event 30.
  await page.focus("#events");
  for (let i = 0; i < 4; ++i) await page.keyboard.press("PageDown");
  now = await waitShown(newest, 30, "page down");
  same(now.hash, addressOf(newest, 30), "the address after selecting event 30");
  const deep = newest.events[30];
  await checkEventShown(deep, "selected by keys");
  // A click names its event too.
  await page.click(`#events .row[data-index="27"]`);
  now = await waitShown(newest, 27, "click");
  same(now.hash, addressOf(newest, 27), "the address after a click");
  await page.keyboard.press("ArrowDown");  // the list keeps the focus after the click
  now = await waitShown(newest, 28, "arrow down");
  same(now.hash, addressOf(newest, 28), "the address after arrow down");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  now = await waitShown(newest, 30, "arrow down twice");

  step(3);
  // 3. A reload opens the same event, in view, its picture shown.
  await page.reload({ waitUntil: "networkidle2" });
  now = await waitShown(newest, 30, "reload");
  same(now.hash, addressOf(newest, 30), "the address after a reload");
  await checkEventShown(deep, "after a reload");
  await page.screenshot({ path: `${outdir}/links.png` });

  step(4);
  // 4. An address of the nested remote site: the site URL-encoded whole, the backslash inside.
  const far = remote[remote.length - 1];
  const farEvent = far.events.find((e) => e.index >= 20 && e.pictures.length) || far.events[far.events.length - 1];
  const farAddress = addressOf(far, farEvent.index);
  if (!farAddress.includes("North%20Gate%5CLocal/")) fail("the remote address is not encoded: " + farAddress);
  await page.goto(base + farAddress);  // the same document: the page follows its address
  now = await waitShown(far, farEvent.index, "a remote address");
  await checkEventShown(farEvent, "a remote address");
  await page.reload({ waitUntil: "networkidle2" });
  now = await waitShown(far, farEvent.index, "a remote address reloaded");
  same(now.rawHash, farAddress, "the remote address after a reload");
  await checkEventShown(farEvent, "a remote address reloaded");
  await page.waitForFunction((key) => [...document.querySelectorAll("#tree a.session.selected")]
    .some((a) => a.dataset.session === key), { timeout: 15000 },
  `${far.site} ${far.date} ${far.time}`).catch(() => fail("the tree does not mark the remote session"));

  // Back and forward: to the local event 30 and again to the remote one.
  await page.goBack();
  now = await waitShown(newest, 30, "back");
  await page.goForward();
  now = await waitShown(far, farEvent.index, "forward");

  step(5);
  // 5. An address of what is not here: a clear word, and the newest session instead.
  const missing = [
    ["#/Local/2001-01-01/10:00:00/3", /no history on 2001-01-01/, null],
    [`#/Local/${newest.date}/23:59:58`, /no session at 23:59:58/, null],
    ["#/Nowhere%20Else/2001-01-01", /no site "Nowhere Else"/, "/api/dates?site=Nowhere"],
    [`#/Local/${newest.date}/${newest.time}/99999`, /Event 99999 is not in the session/, null],
    ["#/Local/yesterday", /not an address of this viewer/, null],
  ];
  for (const [hash, said, missingAllowed] of missing) {
    allowed = (status, answered) => status === 404 && missingAllowed && answered.includes(missingAllowed);
    await page.goto("about:blank");
    await page.goto(base + hash);
    now = await waitShown(newest, -1, hash);
    if (!said.test(now.notice)) fail(`${hash}: the page says "${now.notice}"`);
    same(now.hash, addressOf(newest), `${hash}: the address after falling back`);
    allowed = () => false;
  }

  // The date picker holds the site's dates; a day without history says so and changes nothing.
  const day = await page.$eval("#day", (d) => ({ min: d.min, max: d.max, value: d.value }));
  same(day, { min: local[0].date, max: newest.date, value: newest.date }, "the date picker");
  await page.$eval("#day", (d) => {
    d.value = "2001-02-03";
    d.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await page.waitForFunction(() => /no history on 2001-02-03/.test(document.getElementById("notice").textContent),
    { timeout: 5000 }).catch(() => fail("a day without history is not said"));
  now = await shown();
  same([now.hash, await page.$eval("#day", (d) => d.value)], [addressOf(newest), newest.date],
    "after picking a day without history");

  step(6);
  // 6. Search: a text, in any case, within this site; Enter in the box runs it.
  const word = "GATE";
  const matches = local.flatMap((s) => s.events.filter((e) => e.text.toLowerCase().includes("gate"))
    .map((e) => ({ site: s.site, date: s.date, session: s.time, index: e.index, time: e.time })))
    .sort((a, b) => a.time.localeCompare(b.time));
  if (matches.length < 3) fail("too few events name the gate: " + matches.length);
  await page.select("#q-scope", "site");
  await page.type("#q-text", word);
  await page.focus("#q-text");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => /events? found/.test(document.getElementById("results-count").textContent),
    { timeout: 15000 }).catch(async () => fail("no search results: " +
      await page.$eval("#results-count", (e) => e.textContent)));
  const hits = await page.$$eval("#results-list a.hit", (as) => as.map((a) => ({
    site: a.dataset.site, date: a.dataset.date, session: a.dataset.session, index: Number(a.dataset.index),
    cells: [...a.children].map((c) => c.textContent), href: a.getAttribute("href") })));
  const key = (h) => `${h.site} ${h.date} ${h.session} ${h.index}`;
  same(hits.map(key).sort(), matches.map(key).sort(), "the events found");
  for (const h of hits) {
    const e = local.find((s) => s.date === h.date && s.time === h.session).events[h.index];
    same(h.cells, ["Local", h.date, h.session, e.time.slice(11, 19), e.filter.name + ": " + e.text], "a result's row");
  }
  await page.screenshot({ path: `${outdir}/search.png` });
  // A result of another session than the one shown, opened with the keyboard.
  const pick = hits.findIndex((h) => h.session !== newest.time);
  if (pick < 0) fail("every result is in the newest session");
  const target = local.find((s) => s.time === hits[pick].session);
  await page.focus(`#results-list li:nth-child(${pick + 1}) a.hit`);
  await page.keyboard.press("Enter");
  now = await waitShown(target, hits[pick].index, "a search result");
  same(now.hash, addressOf(target, hits[pick].index), "the address after opening a result");
  await checkEventShown(target.events[hits[pick].index], "a search result");

  // Everything of this site, a page at a time.
  const all = local.reduce((n, s) => n + s.events.length, 0);
  await page.$eval("#q-text", (e) => { e.value = ""; });
  await page.click("#search button[type=submit]");
  await page.waitForFunction((n) => document.querySelectorAll("#results-list a.hit").length === 100 &&
    !document.getElementById("results-more").hidden && document.getElementById("results-count").textContent
      .startsWith(n + " events found"), { timeout: 15000 }, all)
    .catch(() => fail(`not the first 100 of ${all} events with a "Load more"`));
  await page.click("#results-more");
  await page.waitForFunction((n) => document.querySelectorAll("#results-list a.hit").length === n &&
    document.getElementById("results-more").hidden, { timeout: 15000 }, all)
    .catch(() => fail(`"Load more" does not list all ${all} events`));
  const times = await page.$$eval("#results-list a.hit", (as) => as.map((a) => a.dataset.date + " " + a.children[3].textContent));
  same(times, times.slice().sort(), "the results' order");
  await page.click("#results-close");

  step(7);
  // 7. The day strip: 144 bars adding up to the day's events; the shown session marked.
  const date = newest.date;
  const onDay = local.flatMap((s) => s.events.filter((e) => e.time.startsWith(date)));
  await page.waitForFunction(() => document.querySelectorAll("#timeline .bar").length === 144, { timeout: 15000 })
    .catch(() => fail("no day strip of 144 bars"));
  const bars = await page.$$eval("#timeline .bar", (bs) => bs.map((b) => ({
    count: Number(b.dataset.count), title: b.title, inSession: b.classList.contains("in-session"),
    height: b.firstChild.getBoundingClientRect().height })));
  same(bars.reduce((n, b) => n + b.count, 0), onDay.length, "the sum of the bars");
  const bucketOf = (time) => Math.floor((Number(time.slice(11, 13)) * 60 + Number(time.slice(14, 16))) / 10);
  const counts = new Array(144).fill(0);
  for (const e of onDay) counts[bucketOf(e.time)]++;
  same(bars.map((b) => b.count), counts, "the bars");
  const busiest = counts.indexOf(Math.max(...counts));
  if (!(bars[busiest].height > 0) || bars.some((b, i) => b.height > bars[busiest].height + 0.5 || (!b.count && b.height)))
    fail("the bars' heights do not follow their counts");
  if (!/^\d\d:\d0\u2013\d\d:\d0: \d+ events?$/.test(bars[busiest].title)) fail("a bar's tooltip: " + bars[busiest].title);
  const span = target.events.filter((e) => e.time.startsWith(date)).map((e) => bucketOf(e.time));
  const marked = bars.flatMap((b, i) => b.inSession ? [i] : []);
  same([marked[0], marked[marked.length - 1]], [bucketOf(date + " " + target.time), Math.max(...span)],
    "the session's span on the strip");

  // A click on a bar selects the first event of those 10 minutes, as the search answers it
  // (which must lie in them), in whichever session holds it: a bar whose first event lies in
  // another session than the one shown, where there is one.
  const nextDay = new Date(Date.parse(date + "T00:00:00Z") + 86400000).toISOString().slice(0, 10);
  const at = (m) => m >= 1440 ? nextDay
    : `${date}T${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
  const firstIn = async (b) => {
    const [hit] = await fetchJson("/api/search?" + q({ site: "Local", from: at(b * 10), to: at(b * 10 + 10), limit: 1 }));
    const s = hit && local.find((x) => x.date === hit.date && x.time === hit.session);
    const e = s && s.events[hit.index];
    if (!e || !e.time.startsWith(date) || bucketOf(e.time) !== b || e.time !== hit.time)
      fail(`the first event of bar ${b}: ${JSON.stringify(hit)}`);
    return { s, e };
  };
  const filled = counts.flatMap((c, b) => c ? [b] : []);
  let bucket, first;
  for (bucket of filled) {
    first = await firstIn(bucket);
    if (first.s !== target) break;
  }
  await page.click(`#timeline .bar[data-bucket="${bucket}"]`);
  now = await waitShown(first.s, first.e.index, `a click on bar ${bucket}, whose first event is at ${first.e.time}`);
  same(now.hash, addressOf(first.s, first.e.index), "the address after a click on a bar");
  await checkEventShown(first.e, "a bar");
  if (!(await page.$eval(`#timeline .bar[data-bucket="${bucket}"]`, (b) => b.classList.contains("at"))))
    fail("the bar of the selected event is not marked");
  await page.screenshot({ path: `${outdir}/timeline.png` });

  step(8);
  // 8. A phone's width: one column, nothing wider than the screen.
  await page.setViewport({ width: 390, height: 844 });
  await page.click("#search button[type=submit]");
  await page.waitForFunction(() => document.querySelectorAll("#results-list a.hit").length > 0, { timeout: 15000 });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  if (wide > 390) fail(`the page is ${wide} px wide on a 390 px screen`);
  await page.screenshot({ path: `${outdir}/narrow.png` });

  step(9);
  // 9. The remote station gone: what its cache holds is shown, flagged as incomplete in the
  //    status, the day strip and the search results.
  await page.setViewport({ width: 1280, height: 800 });
  process.kill(remotePid);
  allowed = (status) => status === 503;  // what the cache does not hold
  await page.goto(base + farAddress);
  await waitShown(far, farEvent.index, "the remote site away", 60000);
  await page.waitForFunction(() => /^Ready \(.*North Gate/.test(document.getElementById("status").textContent) &&
    /^Incomplete: .*North Gate/.test(document.getElementById("timeline-note").textContent), { timeout: 20000 })
    .catch(async () => fail("the cache's answers are not flagged: " + JSON.stringify(await page.evaluate(() =>
      [document.getElementById("status").textContent, document.getElementById("timeline-note").textContent]))));
  await page.select("#q-scope", "site");
  await page.$eval("#q-text", (e) => { e.value = "gate"; });
  await page.click("#search button[type=submit]");
  await page.waitForFunction(() => /found.*\(incomplete: .*North Gate/.test(document.getElementById("results-count").textContent),
    { timeout: 60000 }).catch(async () => fail("an incomplete search is not flagged: " +
      await page.$eval("#results-count", (e) => e.textContent)));

  if (problems.length) fail("page errors: " + problems.join("; "));
  console.log(`links: ${local.length} local sessions, ${hits.length} found for "${word}", ` +
              `${onDay.length} events on ${date}, bar ${bucket} opened ${now.hash}`);
} finally {
  await browser.close();
}
