// Encodes a file with the npm encoders and prints size, token count and throughput (median
// of the timed runs after one warm-up run), by the process's CPU time and by the wall clock.
// usage: node reference_encode.cjs PREFIX FILE [RUNS] [IDS_OUT]
//   PREFIX holds node_modules/tiktoken (and, when installed, node_modules/gpt-tokenizer);
//   IDS_OUT receives tiktoken's ids as little-endian u32 values.
"use strict";
const fs = require("fs");
const path = require("path");
const [, , prefix, file, runsArg, idsOut] = process.argv;
const runs = Math.max(1, Number(runsArg || 5));
const text = fs.readFileSync(file, "utf8");
const bytes = Buffer.byteLength(text, "utf8");

function measure(name, encode) {
  let ids;
  const cpu = [], wall = [];
  for (let r = 0; r <= runs; r++) {
    const c0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    ids = encode(text);
    const t1 = process.hrtime.bigint();
    const c1 = process.cpuUsage(c0);
    if (r > 0) {
      cpu.push((c1.user + c1.system) / 1e6);
      wall.push(Number(t1 - t0) / 1e9);
    }
  }
  const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const rate = (s) => (bytes / s / 1e6).toFixed(1);
  console.log(`${name}: ${bytes} bytes, ${ids.length} tokens, ${rate(median(cpu))} MB/s CPU time, ` +
              `${rate(median(wall))} MB/s wall clock (medians of ${runs} runs after a warm-up)`);
  return ids;
}

const { get_encoding } = require(path.join(prefix, "node_modules", "tiktoken"));
const enc = get_encoding("cl100k_base");
const ids = measure("tiktoken 1.0.22", (t) => enc.encode_ordinary(t));
if (idsOut) fs.writeFileSync(idsOut, Buffer.from(ids.buffer, ids.byteOffset, ids.byteLength));
enc.free();

const gpt = path.join(prefix, "node_modules", "gpt-tokenizer", "cjs", "encoding", "cl100k_base.js");
if (fs.existsSync(gpt)) {
  const { encode } = require(gpt);
  try {
    measure("gpt-tokenizer 4.1.2", (t) => encode(t));
  } catch (e) {
    console.log(`gpt-tokenizer 4.1.2: not measured (${e.message})`);
  }
}
