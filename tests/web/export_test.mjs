// Opens an exported session's index.html from its unpacked folder (file://) in headless
// chromium and checks what it shows against the folder's events.json: every event listed, a
// picture per click, a dot per positioned event and a cross at the selected one, the hostile
// text as text; no request leaves the folder and nothing is refused or thrown. Writes a
// screenshot. Usage: node export_test.mjs FOLDER HOSTILE_TEXT SCREENSHOT
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const [folder, hostile, screenshot] = process.argv.slice(2);
const fail = (message) => { throw new Error(message); };
const events = JSON.parse(readFileSync(folder + "/events.json", "utf8"));
const base = pathToFileURL(folder + "/").href;

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("dialog", (d) => { problems.push("a dialog: " + d.message()); d.dismiss(); });
  page.on("request", (r) => { if (!r.url().startsWith(base)) problems.push("fetched " + r.url()); });
  page.on("requestfailed", (r) => problems.push("failed " + r.url()));
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(base + "index.html", { waitUntil: "load", timeout: 20000 });

  // The list: every event, in order, as the web viewer's rows show them.
  await page.waitForFunction(() => document.getElementById("background").complete &&
                             document.querySelectorAll("#marks .dot").length > 0,
                             { timeout: 15000 });
  const rows = await page.$$eval("#list .row", (rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  if (rows.length !== events.length) fail(`the list holds ${rows.length} rows, not ${events.length}`);
  events.forEach((e, i) => {
    const want = [e.time.slice(11), e.pictures.length ? "\u25B6" : "", e.source,
      e.filter.name + (e.text ? ": " + e.text : "")];
    if (JSON.stringify(rows[i]) !== JSON.stringify(want)) fail(`row ${i} shows ${JSON.stringify(rows[i])}`);
  });

  // The hostile text: shown as it is, no element made of it, nothing run.
  const hostileRow = events.findIndex((e) => e.text === hostile);
  if (hostileRow < 0) fail("no event holds the hostile text");
  const markup = await page.evaluate(() => ({
    scripts: document.scripts.length, bold: document.querySelectorAll("b").length }));
  if (markup.scripts !== 2 || markup.bold !== 0) fail("the text became markup: " + JSON.stringify(markup));

  // The background: a dot at every positioned event.
  const positioned = events.filter((e) => e.position);
  const dots = await page.$$eval("#marks .dot", (ds) => ds.map((d) => ({
    index: Number(d.dataset.index), left: parseInt(d.style.left, 10), top: parseInt(d.style.top, 10) })));
  const size = await page.$eval("#marks", (m) => [m.clientWidth, m.clientHeight]);
  if (dots.length !== positioned.length) fail(`${dots.length} dots, not ${positioned.length}`);
  for (const dot of dots) {
    const p = events[dot.index].position;
    if (dot.left !== Math.round(p.x * size[0]) - 2 || dot.top !== Math.round(p.y * size[1]) - 2)
      fail(`the dot of event ${dot.index} is at ${dot.left},${dot.top}`);
  }

  // A click on an event with a position and two pictures shows the first, then the second.
  const target = events.find((e) => e.position && e.pictures.length > 1);
  if (!target) fail("no positioned event with two pictures");
  const shows = (n) => page.waitForFunction((n) => {
    const img = document.getElementById("picture");
    return img.complete && img.naturalWidth > 0 && img.dataset.number === String(n) &&
      img.src.endsWith("/pictures/" + String(n).padStart(8, "0") + ".jpg");
  }, { timeout: 15000 }, n);
  await page.click(`#list .row[data-index="${target.index}"]`);
  await shows(target.pictures[0]);
  const label = await page.$eval("#picture-label", (e) => e.textContent);
  if (label !== `Picture 1 of ${target.pictures.length}`) fail("picture label: " + label);
  const cross = await page.evaluate(() => document.body.dataset.cross);
  const want = [Math.round(target.position.x * size[0]), Math.round(target.position.y * size[1])];
  if (cross !== want.join(",")) fail(`the cross is at ${cross}, not ${want}`);
  await page.screenshot({ path: screenshot });
  await page.click("#next");
  await shows(target.pictures[1]);

  if (problems.length) fail("page problems: " + problems.join("; "));
  console.log(`export page: ${rows.length} events, ${dots.length} dots, picture ${target.pictures[0]}`);
} finally {
  await browser.close();
}
