// Loads the shell's test pages in Debian's headless Chromium from the loopback test server and
// prints what they saw as one JSON object. Usage: node page_test.mjs <own origin> <other origin>
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [own, other] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), "kestrano-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
  ],
});
const out = {};
try {
  const page = await context.newPage();
  const consoleErrors = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });

  for (const name of ["failure", "dev"]) {
    await page.goto(`${own}/${name}.html`);
    await page.waitForFunction(() => document.title === "done", null, { timeout: 20000 });
    out[name] = JSON.parse(await page.textContent("#client-state .short"));
  }
  out.consoleErrors = consoleErrors;

  // The same pages under another origin: no bridge, and the invoke endpoint refuses them.
  await page.goto(`${other}/failure.html`);
  await page.waitForFunction(() => document.querySelector("#client-state .short").textContent !== "waiting",
    null, { timeout: 20000 });
  out.other = {
    short: await page.textContent("#client-state .short"),
    internals: await page.evaluate(() => typeof window.__KESTRANO_INTERNALS__),
    direct: await page.evaluate(async () => {
      const response = await fetch("/__kestrano/invoke", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd: "echo", args: { text: "x" } }),
      });
      return response.json();
    }),
  };
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out) + "\n");
