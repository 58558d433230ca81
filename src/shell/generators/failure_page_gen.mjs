// Writes what the Windows program's native failure window shows, taken from the failure page's own
// sources so that every text stands once: the translation tables and the state-to-text mapping of
// pages/src/i18n.js, run here as the page runs them, and the initial texts of pages/failure.html.
//
//   node failure_page_gen.mjs <i18n.js> <failure.html> <output .cpp>
//
// The output defines kestrano::shell::failure_page::generated_texts(), a JSON document:
//   {"initial": {"title", "short"}, "logFileHeading", "germanLanguagePrefix",
//    "tables": {"en"|"de": {"revealLogFileButton",
//                           "states": {name: [{"empty": [field...], "title": template,
//                                              "lines": [template...]}...]},
//                           "unexpected": {"title": template, "lines": [template...]}}}}
// A template is a list of pieces: a text, or {"field": name} for the text of that field of the
// state's "data". A state's variants are its description with each subset of the fields it reads
// set to the empty text ("empty"), so that what the page does with an empty field (the
// participant line that is left out, say) is what the page's own code does.
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [i18nPath, htmlPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("usage: node failure_page_gen.mjs <i18n.js> <failure.html> <output .cpp>");
  process.exit(2);
}

function fail(message) {
  console.error(`failure_page_gen: ${message}`);
  process.exit(1);
}

const i18n = await import(pathToFileURL(i18nPath).href);
for (const name of ["en", "de", "logFileHeading", "germanLanguagePrefix"])
  if (!(name in i18n)) fail(`${i18nPath} exports no ${name}`);

// A field's marker in the texts: private-use characters that no text of the page holds.
const OPEN = "\uE000";
const CLOSE = "\uE001";
const marker = (field) => OPEN + field + CLOSE;

// The template of a text that the description made from marked fields.
function template(text) {
  if (typeof text !== "string") fail(`a description holds ${JSON.stringify(text)}, not a text`);
  const pieces = [];
  const pattern = new RegExp(`${OPEN}([^${CLOSE}]*)${CLOSE}`, "g");
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > at) pieces.push(text.slice(at, match.index));
    pieces.push({ field: match[1] });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push(text.slice(at));
  if (pieces.some((piece) => typeof piece === "string" && /[\uE000\uE001]/.test(piece)))
    fail(`a text holds a broken field marker: ${JSON.stringify(text)}`);
  return pieces;
}

// Runs the table's description of a state whose data gives the empty text for the fields in
// `empty` and a marker for every other field; gives the description, the fields it read and
// whether the page would log the state as unexpected.
function describe(table, state, empty) {
  const read = new Set();
  const data = new Proxy(
    {},
    {
      get(_, key) {
        if (typeof key !== "string") return undefined;
        read.add(key);
        return empty.includes(key) ? "" : marker(key);
      },
      has: () => true,
    },
  );
  let unexpected = false;
  const description = table.state({ state, data }, () => {
    unexpected = true;
  });
  return {
    title: template(description.title),
    lines: description.lines.map(template),
    read: [...read].sort(),
    unexpected,
  };
}

// Every subset of the fields, the empty one first.
function subsets(fields) {
  return fields.reduce((all, field) => all.concat(all.map((set) => [...set, field])), [[]]);
}

// The states that the mapping names: the cases of its switch.
const source = readFileSync(i18nPath, "utf8");
const states = [...new Set([...source.matchAll(/case\s+"([^"]+)"\s*:/g)].map((m) => m[1]))];
if (states.length === 0) fail(`no state names found in ${i18nPath}`);

const tables = {};
for (const language of ["en", "de"]) {
  const table = i18n[language];
  const described = {};
  for (const state of states) {
    const full = describe(table, state, []);
    if (full.unexpected) fail(`${language}: the state ${state} is described as unexpected`);
    described[state] = subsets(full.read).map((empty) => {
      const variant = describe(table, state, empty);
      return { empty, title: variant.title, lines: variant.lines };
    });
  }
  const other = describe(table, OPEN + "no such state" + CLOSE, []);
  if (!other.unexpected) fail(`${language}: an unknown state is not described as unexpected`);
  if (other.read.length > 0) fail(`${language}: an unknown state's description reads its data`);
  tables[language] = {
    revealLogFileButton: table.revealLogFileButton,
    states: described,
    unexpected: { title: other.title, lines: other.lines },
  };
}

// The page's texts before the state has come: its h1 and its element of the class "short".
const html = readFileSync(htmlPath, "utf8");
const entities = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" };
const textOf = (pattern, what) => {
  const match = pattern.exec(html);
  if (!match) fail(`${htmlPath} has no ${what}`);
  return match[1].replace(/&(amp|lt|gt|quot|#39);/g, (_, name) => entities[name]);
};
const initial = {
  title: textOf(/<h1>([^<]*)<\/h1>/, "h1"),
  short: textOf(/class="short">([^<]*)</, 'element of the class "short"'),
};

const document = {
  initial,
  logFileHeading: i18n.logFileHeading,
  germanLanguagePrefix: i18n.germanLanguagePrefix,
  tables,
};
// ASCII only, in a raw string literal whose delimiter the text cannot end early.
const json = JSON.stringify(document).replace(
  /[\u007f-\uffff]/g,
  (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
);
if (json.includes(")json\"")) fail("the texts end the raw string literal");
const sourceName = (path, parts) => path.split("/").slice(-parts).join("/");
writeFileSync(
  outPath,
  `// Generated by src/shell/generators/failure_page_gen.mjs from ${sourceName(i18nPath, 3)}
// and ${sourceName(htmlPath, 2)}; written again by every build that changes them.
#include <string_view>

namespace kestrano::shell::failure_page {

std::string_view generated_texts() {
  return R"json(${json})json";
}

}  // namespace kestrano::shell::failure_page
`,
);
