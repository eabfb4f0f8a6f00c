// Drives the web viewer in headless chromium: opens the page, selects the session and an
// event with a position and pictures, and checks the list, the picture, the dots and the
// cross; then a filter check box hides that event's kind. Writes a screenshot.
// Usage: node browser_test.mjs URL SCREENSHOT
import { fail, launchBrowser, watchedPage } from "./browser.mjs";

const [url, screenshot] = process.argv.slice(2);

const browser = await launchBrowser();
try {
  const problems = [];
  const page = await watchedPage(browser, problems);
  await page.setViewport({ width: 1280, height: 800 });
  // networkidle2: the newest session's event stream (/api/watch) stays open.
  await page.goto(url, { waitUntil: "networkidle2", timeout: 20000 });

  const all = await page.evaluate(async () => {
    const sites = await (await fetch("/api/sites")).json();
    const dates = await (await fetch("/api/dates?site=" + sites[0])).json();
    const sessions = await (await fetch(`/api/sessions?site=${sites[0]}&date=${dates[0]}`)).json();
    const q = `site=${sites[0]}&date=${dates[0]}&time=${sessions[0]}`;
    return { site: sites[0], date: dates[0], time: sessions[0],
             events: await (await fetch("/api/events?" + q)).json() };
  });

  // The tree: site, date, session (the first load may have opened the way there already).
  const open = async (summary) => {
    await page.waitForSelector(summary, { timeout: 15000 });
    if (!(await page.$eval(summary, (s) => s.parentElement.open))) await page.click(summary);
  };
  await open("#tree details > summary");
  await open("#tree details details > summary");
  await page.waitForSelector("#tree a.session", { timeout: 15000 });
  await page.click("#tree a.session");
  await page.waitForFunction(() => document.querySelectorAll("#events .row").length > 0 &&
                             document.getElementById("status").textContent === "Ready",
                             { timeout: 15000 });
  const listed = await page.$eval("#events-spacer", (e) => parseInt(e.style.height, 10) / 22);
  if (listed !== all.events.length) fail(`the list holds ${listed} rows, not ${all.events.length}`);
  const firstRow = await page.$eval("#events .row", (r) => [...r.children].map((c) => c.textContent));
  if (firstRow[0] !== all.events[0].time.slice(11) || firstRow[2] !== all.events[0].source)
    fail("the first row shows " + JSON.stringify(firstRow));

  // An event with a position and pictures, among the rows in view.
  const target = all.events.slice(0, 8).find((e) => e.position && e.pictures.length);
  if (!target) fail("no positioned event with pictures among the first rows");
  await page.click(`#events .row[data-index="${target.index}"]`);
  await page.waitForFunction((n) => {
    const img = document.getElementById("picture");
    return img.complete && img.naturalWidth > 0 && img.dataset.number === String(n);
  }, { timeout: 15000 }, target.pictures[0]);
  await page.waitForFunction(() => document.body.dataset.cross !== undefined &&
                             document.getElementById("background").naturalWidth > 0,
                             { timeout: 15000 });
  const view = await page.evaluate(() => {
    const canvas = document.getElementById("marks");
    const [x, y] = document.body.dataset.cross.split(",").map(Number);
    const g = canvas.getContext("2d");
    const at = (px, py) => [...g.getImageData(px, py, 1, 1).data];
    return { x, y, w: canvas.width, h: canvas.height, arm: at(x + 6, y), centre: at(x, y) };
  });
  const want = [Math.round(target.position.x * view.w), Math.round(target.position.y * view.h)];
  if (view.x !== want[0] || view.y !== want[1])
    fail(`the cross is at ${view.x},${view.y}, not ${want}`);
  if (view.arm.slice(0, 3).some((c) => c < 200) || view.arm[3] < 200)
    fail("the cross is not white: " + view.arm);
  const label = await page.$eval("#picture-label", (e) => e.textContent);
  if (label !== `Picture 1 of ${target.pictures.length}`) fail("picture label: " + label);

  await page.screenshot({ path: screenshot });

  // Unchecking the event's filter hides every event of that filter.
  const boxes = await page.$$("#filters input");
  const names = await page.$$eval("#filters label", (ls) => ls.map((l) => l.textContent.trim()));
  const at = names.indexOf(target.filter.name);
  if (at < 0) fail("no check box for filter " + target.filter.name);
  await boxes[at].click();
  const left = await page.$eval("#events-spacer", (e) => parseInt(e.style.height, 10) / 22);
  const expected = all.events.filter((e) => e.filter.id !== target.filter.id).length;
  if (left !== expected) fail(`${left} rows after unchecking ${target.filter.name}, not ${expected}`);
  if (problems.length) fail("page errors: " + problems.join("; "));
  console.log(`browser: ${listed} events, picture ${target.pictures[0]}, cross at ${view.x},${view.y}`);
} finally {
  await browser.close();
}
