// What the browser tests share: Debian's chromium started headless, and a page that notes
// its script errors and failed answers.
import puppeteer from "puppeteer-core";

export const fail = (message) => { throw new Error(message); };

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

// A new page; `problems` collects its script errors and every answer of status 400 or more
// (but the favicon's) that `allowed(status, url)` does not expect.
export async function watchedPage(browser, problems, allowed = () => false) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("response", (r) => {
    if (r.status() < 400 || r.url().endsWith("/favicon.ico") || allowed(r.status(), r.url())) return;
    problems.push(r.status() + " " + r.url());
  });
  return page;
}
