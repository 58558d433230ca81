// The developer page: the log-file section, a form that joins a session from a typed start link,
// the client state, and a button that reads the state again.
import { appendLogFileSection, info, invoke, loadClientState, maskLinkText } from "./client-state.js";

function appendJoinForm(container) {
  const form = document.createElement("form");
  const input = document.createElement("input");
  input.placeholder = "Enter a `zvk-kestrano://` session uri";
  const button = document.createElement("button");
  button.type = "submit";
  button.textContent = "Join";
  const result = document.createElement("p");
  form.append(input, button, result);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    result.textContent = "";
    const uri = input.value.trim();
    if (!uri) return;
    info(`Trigger join_session({uri: "${maskLinkText(uri)}"}) from dev page`);
    let answer;
    try {
      answer = await invoke("join_session", { uri });
    } catch {
      return;
    }
    info(`Got join_session result: "${answer}"`);
  });
  container.append(form);
}

window.addEventListener("DOMContentLoaded", async () => {
  await appendLogFileSection(document.body);
  appendJoinForm(document.body);
  await loadClientState();
  const button = document.querySelector("#client-state button");
  button?.addEventListener("click", (event) => {
    event.preventDefault();
    loadClientState();
  });
});
