// Shared module of the shell's test pages: calls commands through the page-command bridge and
// reports what came back with the command "report", then shows it on the page.
const bridge = window.__KESTRANO_INTERNALS__;

async function outcome(promise) {
  try {
    return { ok: await promise };
  } catch (error) {
    return { error };
  }
}

export async function runBridgeChecks(page, extra = {}) {
  const short = document.querySelector("#client-state .short");
  if (!bridge) {
    short.textContent = "no bridge";
    return;
  }
  const results = {
    page,
    echo: await outcome(bridge.invoke("echo", { text: "grüße \"quoted\"" })),
    fail: await outcome(bridge.invoke("fail")),
    missing: await outcome(bridge.invoke("echo")),
    unknown: await outcome(bridge.invoke("no_such_command")),
    denied: await outcome(bridge.invoke("plugin:http|fetch", { clientConfig: {} })),
    log: await outcome(bridge.invoke("plugin:log|log", { level: 5, message: "page error line", location: "test" })),
    forged: await outcome(bridge.invoke("plugin:event|emit", { event: "deep-link://new-url", payload: ["zvk-kestrano://x"] })),
    globalObject: typeof window.__KESTRANO__ === "object" && typeof window.__KESTRANO__.log === "object",
    ...extra,
  };
  short.textContent = JSON.stringify(results);
  await bridge.invoke("report", { results });
  document.title = "done";
}
