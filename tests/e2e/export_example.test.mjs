// The example a newcomer runs first: it must leave a WAV file of its three notes.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { ROOT, temporaryFolder } from "./support/program.mjs";

// A script run under a test file's runner would take part in its tests: its end of the run would
// end the helper it started.
const { NODE_TEST_CONTEXT, ...scriptEnv } = process.env;

test("the example plays three notes and leaves their WAV export", () => {
  const folder = temporaryFolder();
  const printed = execFileSync("node", [path.join(ROOT, "examples/export_song.mjs"), folder],
    { encoding: "utf8", timeout: 60_000, env: scriptEnv }).trim();
  assert.equal(printed, path.join(folder, "exports", "three notes.wav"));
  const stream = JSON.parse(execFileSync("ffprobe",
    ["-v", "error", "-show_streams", "-of", "json", printed])).streams[0];
  assert.deepEqual([stream.sample_fmt, Number(stream.sample_rate), stream.channels,
    Number(stream.duration_ts)], ["s32", 48_000, 2, 3 * 48_000]);

  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", printed, "-f", "f32le", "-ac", "1", "-"],
    { maxBuffer: 1 << 26 });
  const samples = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  // Each second opens with half a second of its note: count its rises through zero.
  for (const [second, frequency] of [[0, 261.63], [1, 329.63], [2, 392.0]]) {
    let rises = 0;
    for (let i = second * 48_000 + 1; i < second * 48_000 + 24_000; i++) {
      if (samples[i - 1] < 0 && samples[i] >= 0) rises++;
    }
    assert.ok(Math.abs(rises - frequency / 2) <= 2, `second ${second}: ${rises} rises`);
    const quiet = samples.subarray(second * 48_000 + 25_000, (second + 1) * 48_000);
    assert.ok(quiet.every((v) => Math.abs(v) < 1e-4), `second ${second} is not silent after its note`);
  }
  assert.ok(fs.existsSync(path.join(folder, "project.json")));
});
