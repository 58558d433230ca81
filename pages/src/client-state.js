// What both pages share: page logging through the log plugin, command calls through the bridge, the
// language choice, the state texts, `loadClientState` and `appendLogFileSection`.
import "./style.css";
import { chooseTable, logFileHeading } from "./i18n.js";

const bridge = window.__KESTRANO_INTERNALS__;

// A command call: a promise of the command's success value, rejected with its error text.
export function invoke(cmd, args = {}, options) {
  return bridge.invoke(cmd, args, options);
}

const LEVEL = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

// The location of the caller of a logging function ("function@file:line:column"), or undefined,
// from the call stack that `log` took: its frames are `log`, the logging function (`info`,
// `error`) and then the caller.
function callerLocation(stack = "") {
  const lines = stack.split("\n");
  if (stack.startsWith("Error")) {
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const named = /^at\s+(\S+)\s+\((.+):(\d+):(\d+)\)$/.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const anonymous = /^at\s+(.+):(\d+):(\d+)$/.exec(line);
    if (anonymous) return `<anonymous>@${anonymous[1]}:${anonymous[2]}:${anonymous[3]}`;
    return undefined;
  }
  const frames = lines
    .map((frame) => frame.split("@"))
    .filter((parts) => parts.length > 1 && parts[0] !== "" && !parts[1].startsWith("[native code]"));
  const frame = frames[2];
  return frame ? frame.filter((part) => part !== "").join("@") : undefined;
}

function log(level, message) {
  const location = callerLocation(new Error().stack ?? "");
  const args = { level, message };
  if (location !== undefined) args.location = location;
  invoke("plugin:log|log", args).catch(() => {});
}
export function info(message) {
  log(LEVEL.info, message);
}
function error(message) {
  log(LEVEL.error, message);
}

const languages = Array.from(navigator.languages ?? []);
const table = chooseTable(languages);
info("languages: " + languages.join(", "));

function findClientStateElements() {
  const container = document.getElementById("client-state");
  if (!container) throw new Error("Could not find container in DOM");
  const title = container.querySelector("h1");
  if (!title) throw new Error("Could not find client-state title element");
  const short = container.querySelector(".short");
  if (!short) throw new Error("Could not find client-state short element");
  return { title, short };
}

// Reads the client state and shows its title and lines.
export async function loadClientState() {
  let clientState;
  try {
    clientState = await invoke("get_client_state");
  } catch (e) {
    error("Command `get_client_state` returned an error");
    clientState = { state: "FatalInternalError", data: e };
  }
  info("DesktopClientState: " + JSON.stringify(clientState));
  const { title, short } = findClientStateElements();
  if (clientState === null || typeof clientState !== "object" || !("state" in clientState)) {
    const keys = clientState !== null && typeof clientState === "object" ? Object.keys(clientState) : [];
    error("Invalid desktop client state, expected field 'state', has only " + keys.join(","));
    return;
  }
  const description = table.state(clientState, (unexpected) =>
    error("Received an unexpected shape of `DesktopClientState`: " + JSON.stringify(unexpected)));
  title.textContent = description.title;
  short.textContent = description.lines.join("\n");
}

// Adds the log file's path and a button that reveals it in the file manager; rejects, adding
// nothing, when the path cannot be had.
export async function appendLogFileSection(container) {
  const path = await invoke("get_log_file");
  const section = document.createElement("div");
  const heading = document.createElement("h2");
  heading.textContent = logFileHeading;
  const location = document.createElement("div");
  location.textContent = path;
  const reveal = document.createElement("button");
  reveal.textContent = table.revealLogFileButton;
  reveal.autofocus = true;
  reveal.addEventListener("click", () => {
    invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }).catch(() => {});
  });
  section.append(heading, location, reveal);
  container.append(section);
}

// The link with every one-time password replaced by "***": the value of each query pair whose key
// reads "otp" in any letter case, and the path segment after a segment that reads "otp".
export function maskLinkText(text) {
  const decode = (raw, plusIsBlank) => {
    let piece = raw.replace(/[\t\n\r]/g, "");
    if (plusIsBlank) piece = piece.replace(/\+/g, " ");
    try {
      return decodeURIComponent(piece);
    } catch {
      return piece;
    }
  };
  const isOtp = (raw, plusIsBlank) => decode(raw, plusIsBlank).toLowerCase() === "otp";
  let question = text.indexOf("?");
  const hash = text.indexOf("#");
  if (question >= 0 && hash >= 0 && hash < question) question = -1;
  const pathEnd = Math.min(...[question, hash, text.length].filter((i) => i >= 0));
  const masks = [];
  for (const backslashSeparates of [true, false]) {
    const segments = [];
    for (let begin = 0; ; ) {
      let end = begin;
      while (end < pathEnd && text[end] !== "/" && !(backslashSeparates && text[end] === "\\")) end++;
      segments.push([begin, end]);
      if (end >= pathEnd) break;
      begin = end + 1;
    }
    const segmentText = (i) => text.slice(segments[i][0], segments[i][1]);
    const maskSegment = (i) => {
      let end = segments[i][0];
      while (end < pathEnd && text[end] !== "/") end++;
      masks.push([segments[i][0], end]);
    };
    for (let i = 0; i + 1 < segments.length; i++) if (isOtp(segmentText(i), false)) maskSegment(i + 1);
    const kept = [];
    segments.forEach((_, i) => {
      const decoded = decode(segmentText(i), false);
      if (decoded === "..") kept.pop();
      else if (decoded !== ".") kept.push(i);
    });
    for (let k = 0; k + 1 < kept.length; k++) if (isOtp(segmentText(kept[k]), false)) maskSegment(kept[k + 1]);
  }
  if (question >= 0) {
    let queryEnd = text.indexOf("#", question);
    if (queryEnd < 0) queryEnd = text.length;
    for (let begin = question + 1; begin <= queryEnd; ) {
      let end = text.indexOf("&", begin);
      if (end < 0 || end > queryEnd) end = queryEnd;
      const eq = text.indexOf("=", begin);
      if (eq >= 0 && eq < end && isOtp(text.slice(begin, eq), true)) masks.push([eq + 1, end]);
      begin = end + 1;
    }
  }
  masks.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let out = "";
  let at = 0;
  for (let i = 0; i < masks.length; ) {
    let [begin, end] = masks[i];
    for (i++; i < masks.length && masks[i][0] <= end; i++) end = Math.max(end, masks[i][1]);
    if (begin < at) begin = at;
    out += text.slice(at, begin) + "***";
    at = Math.max(at, end);
  }
  return out + text.slice(at);
}
