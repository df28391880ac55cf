// Reference token ids from the npm `tiktoken` package (the upstream encoder built to WASM).
// usage: node reference_ids.cjs <folder holding node_modules/tiktoken> <in> <out>
// in:  records of [u32 LE byte length][UTF-8 text]
// out: records of [u32 LE token count][u32 LE ids...], one per input record, same order.
"use strict";
const fs = require("fs");
const path = require("path");
const [, , prefix, inPath, outPath] = process.argv;
const { get_encoding } = require(path.join(prefix, "node_modules", "tiktoken"));
const enc = get_encoding("cl100k_base");
const input = fs.readFileSync(inPath);
const decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const chunks = [];
let at = 0;
while (at < input.length) {
  const len = input.readUInt32LE(at);
  at += 4;
  const text = decoder.decode(input.subarray(at, at + len));
  at += len;
  const ids = enc.encode_ordinary(text);
  const head = Buffer.alloc(4);
  head.writeUInt32LE(ids.length, 0);
  chunks.push(head, Buffer.from(ids.buffer, ids.byteOffset, ids.byteLength));
}
enc.free();
fs.writeFileSync(outPath, Buffer.concat(chunks));
