// Loads the program's pages in Debian's headless Chromium from the loopback test servers (the real
// asset protocol, bridge and page commands) and prints what they showed as one JSON object.
// Usage: node pages_test.mjs <config JSON>, the config naming the servers' origins, the state cases
// and the folder for the screenshots.
import { chromium } from "playwright-core";
import { join } from "node:path";

const config = JSON.parse(process.argv[2]);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--font-render-hinting=none"],
});

// A page whose browser prefers these languages.
async function pageWith(languages) {
  const context = await browser.newContext({ viewport: { width: 400, height: 300 }, deviceScaleFactor: 1 });
  await context.addInitScript((list) => {
    Object.defineProperty(Navigator.prototype, "languages", { get: () => Object.freeze([...list]) });
  }, languages);
  return { context, page: await context.newPage() };
}

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__KESTRANO_INTERNALS__.invoke(c, a), [cmd, args]);

// What the failure page shows once the state and the log-file section are there.
async function failurePage(page, origin) {
  await page.goto(`${origin}/failure.html`);
  await page.waitForFunction(() => document.querySelector("#client-state h1").textContent !== "Failed to start" &&
    document.querySelector("body > div h2") !== null, null, { timeout: 20000 });
  return page.evaluate(() => {
    const section = document.querySelector("body > div");
    const button = section.querySelector("button");
    return {
      title: document.querySelector("#client-state h1").textContent,
      short: document.querySelector("#client-state .short").textContent,
      elementsInState: document.querySelectorAll("#client-state h1 *, #client-state .short *").length,
      lang: document.documentElement.lang,
      log: { heading: section.querySelector("h2").textContent, path: section.querySelector("div").textContent,
             button: button.textContent, autofocus: button.hasAttribute("autofocus") },
    };
  });
}

const out = { states: {}, languages: {}, screenshots: [] };
try {
  for (const [language, languages] of [["en", ["en-US"]], ["de", ["de-DE"]]]) {
    const { context, page } = await pageWith(languages);
    await page.goto(`${config.main}/failure.html`);
    out.states[language] = {};
    for (const name of config.cases) {
      await invoke(page, "test_set_state", { case: name });
      out.states[language][name] = await failurePage(page, config.main);
    }
    out.states[language].InvalidStartLink = await failurePage(page, config.invalid);
    out.states[language].Rejected = await failurePage(page, config.rejected);
    // An answer of a shape the native side never gives: the bridge's reply is replaced on its way.
    await page.route("**/__kestrano/invoke", async (route) => {
      if (JSON.parse(route.request().postData()).cmd !== "get_client_state") return route.continue();
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: { state: "Bogus", data: { x: 1 } } }) });
    });
    out.states[language].Unknown = await failurePage(page, config.main);
    await page.unroute("**/__kestrano/invoke");

    // The screenshot of the page a user sees after starting the program by hand.
    await invoke(page, "test_set_state", { case: "NoStartLinkGiven" });
    await failurePage(page, config.main);
    // The reveal button takes the focus by its autofocus attribute, which scrolls it into view; on a
    // busy machine the screenshot could come before that scroll. The picture is the one after it:
    // the focus is waited for and the scroll made sure of, then the focus is taken away again, so
    // that no focus ring is drawn.
    await page.waitForFunction(() => document.activeElement === document.querySelector("body > div button"),
      null, { timeout: 20000 });
    await page.evaluate(() => {
      document.activeElement.scrollIntoView({ block: "nearest" });
      document.activeElement.blur();
    });
    // Fonts loaded and two frames drawn since the last change, so the picture is the settled one.
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((done) =>
      requestAnimationFrame(() => requestAnimationFrame(done)))));
    const file = join(config.screenshots, `failure-${language}.png`);
    await page.screenshot({ path: file });
    out.screenshots.push(file);

    // The reveal button.
    await page.click("body > div button");
    await invoke(page, "test_wait_log", { text: "reveal requested" });
    await context.close();
  }

  for (const [name, languages] of [["enThenDe", ["en-US", "de-DE"]], ["upperDE", ["DE"]]]) {
    const { context, page } = await pageWith(languages);
    await page.goto(`${config.main}/failure.html`);
    await invoke(page, "test_set_state", { case: "NoStartLinkGiven" });
    out.languages[name] = await failurePage(page, config.main);
    await context.close();
  }

  // The developer page: a blank submit, a typed link, the state read again.
  {
    const { context, page } = await pageWith(["en-US"]);
    await page.goto(`${config.main}/failure.html`);
    await invoke(page, "test_set_state", { case: "NoStartLinkGiven" });
    await page.goto(`${config.main}/dev.html`);
    await page.waitForSelector("form input", { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector("#client-state h1").textContent !== "Dev page", null,
      { timeout: 20000 });
    const order = await page.evaluate(() => Array.from(document.body.children, (e) => e.tagName.toLowerCase()));
    const placeholder = await page.getAttribute("form input", "placeholder");
    await page.fill("form input", "   ");
    await page.click("form button");
    await page.fill("form input", `  ${config.devLink}  `);
    await page.click("form button");
    const logged = await invoke(page, "test_wait_log", { text: "Got join_session result" });
    await invoke(page, "test_set_state", { case: "Ended" });
    await page.click("#client-state button");
    await page.waitForFunction(() => document.querySelector("#client-state h1").textContent === "Session has ended",
      null, { timeout: 20000 });
    out.dev = { order, placeholder, logged, title: await page.textContent("#client-state h1") };
    // An uncaught error goes to the crash reporter through its page script.
    await page.evaluate(() => setTimeout(() => { throw new Error("thrown on purpose"); }));
    out.dev.crashReport = await invoke(page, "test_wait_log", { text: "crash report received" });
    await context.close();
  }
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out) + "\n");
