import { runBridgeChecks } from "./failure-CjLpXTYo.js";

// The second entry also checks that an inline script is refused by the page's policy.
window.addEventListener("DOMContentLoaded", () => {
  const inline = document.createElement("script");
  inline.textContent = "window.inlineScriptRan = true;";
  document.head.appendChild(inline);
  runBridgeChecks("dev", { inlineScriptRan: window.inlineScriptRan === true });
});
