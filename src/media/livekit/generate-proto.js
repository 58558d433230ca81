#!/usr/bin/env node
// Writes the .proto text of the SDK's FFI messages (package livekit.proto, proto2) from the
// protobuf-es schemas that the SDK package ships (proto/*_pb.js), so that protoc can compile them
// for libprotobuf. Field names, numbers, labels, oneofs, maps, defaults and nesting are taken from
// the schemas as they are.
//
// Usage: generate-proto.js <folder of the *_pb.js files> <output .proto>
"use strict";

const fs = require("fs");
const path = require("path");

const [protoDir, output] = process.argv.slice(2);
if (!protoDir || !output) {
  console.error("usage: generate-proto.js <proto folder> <output.proto>");
  process.exit(2);
}

const SCALARS = {
  1: "double", 2: "float", 3: "int64", 4: "uint64", 5: "int32", 6: "fixed64", 7: "fixed32",
  8: "bool", 9: "string", 12: "bytes", 13: "uint32", 15: "sfixed32", 16: "sfixed64",
  17: "sint32", 18: "sint64",
};
const PACKAGE = "livekit.proto";

// Every message and enum type, by full name.
// Enums are plain objects; the runtime of the schemas keeps their descriptions.
const { proto2 } = require(require.resolve("@bufbuild/protobuf", { paths: [path.resolve(protoDir)] }));
function describe(value) {
  if (value && typeof value.typeName === "string") return value;
  try {
    return proto2.getEnumType(value);
  } catch {
    return null;
  }
}
const types = new Map();
for (const file of fs.readdirSync(protoDir).filter((f) => f.endsWith("_pb.js")).sort()) {
  const exports = require(path.resolve(protoDir, file));
  for (const exported of Object.values(exports)) {
    const value = describe(exported);
    if (!value) continue;
    if (!value.typeName.startsWith(PACKAGE + ".")) throw new Error(`foreign type ${value.typeName}`);
    types.set(value.typeName, value);
  }
}

const isEnum = (t) => Array.isArray(t.values) && !t.fields;
// The parent of a nested type is the longest proper prefix that is itself a message.
function parentOf(name) {
  let cut = name.lastIndexOf(".");
  while (cut > PACKAGE.length) {
    const prefix = name.slice(0, cut);
    if (types.has(prefix)) return prefix;
    cut = prefix.lastIndexOf(".");
  }
  return null;
}
const children = new Map();
const roots = [];
for (const name of [...types.keys()].sort()) {
  const parent = parentOf(name);
  if (parent) {
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(name);
  } else {
    roots.push(name);
  }
}

// Types are written by their full name, so that nesting never changes what a name means.
const ref = (t) => "." + t.typeName;

function typeOf(field) {
  switch (field.kind) {
    case "scalar": return SCALARS[field.T];
    case "enum": return ref(field.T);
    case "message": return ref(field.T);
    default: throw new Error(`field kind ${field.kind}`);
  }
}

function defaultOf(field) {
  if (field.default === undefined) return "";
  let text;
  if (field.kind === "enum") {
    const value = field.T.values.find((v) => v.no === field.default);
    text = value.name;
  } else if (typeof field.default === "string") {
    text = JSON.stringify(field.default);
  } else if (field.default instanceof Uint8Array) {
    text = JSON.stringify(Buffer.from(field.default).toString("latin1"));
  } else {
    text = String(field.default);
  }
  return ` [default = ${text}]`;
}

function fieldLine(field) {
  if (field.kind === "map") {
    const value = field.V.kind === "scalar" ? SCALARS[field.V.T] : ref(field.V.T);
    return `map<${SCALARS[field.K]}, ${value}> ${field.name} = ${field.no};`;
  }
  const label = field.repeated ? "repeated " : field.oneof ? "" : field.req ? "required " : "optional ";
  const packed = field.repeated && field.packed ? " [packed = true]" : "";
  return `${label}${typeOf(field)} ${field.name} = ${field.no}${packed}${defaultOf(field)};`;
}

function writeType(name, indent, out) {
  const t = types.get(name);
  const short = name.slice(name.lastIndexOf(".") + 1);
  const pad = "  ".repeat(indent);
  if (isEnum(t)) {
    out.push(`${pad}enum ${short} {`);
    for (const v of t.values) out.push(`${pad}  ${v.name} = ${v.no};`);
    out.push(`${pad}}`);
    return;
  }
  out.push(`${pad}message ${short} {`);
  for (const child of children.get(name) || []) writeType(child, indent + 1, out);
  const oneofsWritten = new Set();
  for (const field of t.fields.list()) {
    if (field.oneof) {
      if (oneofsWritten.has(field.oneof.name)) continue;
      oneofsWritten.add(field.oneof.name);
      out.push(`${pad}  oneof ${field.oneof.name} {`);
      for (const member of field.oneof.fields) out.push(`${pad}    ${fieldLine(member)}`);
      out.push(`${pad}  }`);
    } else {
      out.push(`${pad}  ${fieldLine(field)}`);
    }
  }
  out.push(`${pad}}`);
}

const out = [
  "// Generated from the SDK's protobuf-es schemas by generate-proto.js; do not edit.",
  'syntax = "proto2";',
  `package ${PACKAGE};`,
  "option optimize_for = CODE_SIZE;",
  "",
];
for (const name of roots) writeType(name, 0, out);
fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
const text = out.join("\n") + "\n";
// Left untouched when nothing changed, so that the generated C++ is not rebuilt.
if (!fs.existsSync(output) || fs.readFileSync(output, "utf8") !== text) fs.writeFileSync(output, text);
