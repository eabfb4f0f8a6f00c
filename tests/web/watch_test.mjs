// The web viewer's live update in headless chromium: the page shows the newest session while a
// host goes on recording into it, and the new events appear in the list without a reload,
// through the event stream (/api/watch), not by polling /api/events.
// Usage: node watch_test.mjs URL
import { fail, launchBrowser, watchedPage } from "./browser.mjs";

const [url] = process.argv.slice(2);

const browser = await launchBrowser();
try {
  const problems = [];
  // The host stores no background.
  const page = await watchedPage(browser, problems,
                                 (status, u) => status === 404 && u.includes("/api/background"));
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  await page.goto(url, { waitUntil: "domcontentloaded", timeout: 20000 });
  const rows = () => page.$eval("#events-spacer", (e) => parseInt(e.style.height || "0", 10) / 22);
  await page.waitForFunction(() => document.getElementById("status").textContent === "Ready" &&
                             document.querySelectorAll("#events .row").length > 0,
                             { timeout: 20000 });
  await page.evaluate(() => { window.notReloaded = true; });
  const before = await rows();
  await page.waitForFunction((n) => parseInt(document.getElementById("events-spacer").style.height,
                                             10) / 22 >= n + 3,
                             { timeout: 20000 }, before);
  const after = await rows();
  if (!(await page.evaluate(() => window.notReloaded === true))) fail("the page was reloaded");
  if (!requests.some((u) => new URL(u).pathname === "/api/watch"))
    fail("the page did not open /api/watch");
  const polls = requests.filter((u) => new URL(u).pathname === "/api/events" &&
                                       new URL(u).searchParams.has("offset"));
  if (polls.length) fail("the page polled: " + polls[0]);
  // Each row once, in the session's order: the list is the session's events as read whole.
  const whole = await page.evaluate(async () => {
    const [site, date, time] = document.getElementById("where").textContent.split(/\s+/);
    const q = new URLSearchParams({ site, date, time });
    return (await (await fetch("/api/events?" + q)).json()).map((e) => e.text);
  });
  // The page script's own list (its top-level state).
  const shown = await page.evaluate(() => state.events.map((e) => e.text));
  if (shown.some((t, i) => t !== whole[i])) fail("rows out of order or twice: " + shown.join(", "));
  if (whole.length < after) fail(`${after} rows, but the session holds ${whole.length} events`);
  if (problems.length) fail("problems: " + problems.join("; "));
  console.log(`rows ${before} -> ${after} without a reload, through /api/watch`);
} finally {
  await browser.close();
}
