// The reference song's export as a page asks for it: the helper runs with a sound server, a page
// pairs and opens a project, sends the song's engine frames (written by `norva-bench streams`) in
// an "export.start" of 32-bit floats, and the time from the request to "export.done" is printed in
// seconds, and on stderr where the time went. The helper, every thread of it, is pinned to the given core, as the other side is.
//
//   node bench/export.mjs <folder for the files> <core> <seconds>

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { built } from "../tests/e2e/support/program.mjs";
import { exportSong, makeProject, openFolder, startPage } from "../tests/e2e/support/project_folder.mjs";

const RATE = 48_000;
const TRACKS = 32;

const work = path.resolve(process.argv[2] ?? "build/linux/bench");
const core = process.argv[3] ?? "0";
const seconds = Number(process.argv[4] ?? 60);
fs.mkdirSync(work, { recursive: true });
const project = makeProject(fs.mkdtempSync(path.join(work, "export-")));
const streams = path.join(project.folder, "streams");
execFileSync(built("bin/norva-bench"), ["streams", String(TRACKS), String(seconds), streams]);
const stream = (name) => fs.readFileSync(path.join(streams, `${name}.bin`)).toString("base64");

// When the last of the body's frames was rendered, in Date.now() milliseconds; `end` when the
// progress messages do not tell.
function bodyEnd(progress, times, bodyFrames, end) {
  const tail = progress.findIndex((p) => p.tail);
  const first = tail < 0 ? progress.length : tail;
  if (first < 2) return times[first] ?? end;
  const [before, last] = [progress[first - 2], progress[first - 1]];
  const pace = (times[first - 1] - times[first - 2]) / Math.max(last.rendered - before.rendered, 1);
  return Math.min(times[first - 1] + (bodyFrames - last.rendered) * pace, times[first] ?? end);
}

const page = await startPage({ remembered: [project.folder] });
try {
  execFileSync("taskset", ["-a", "-p", "-c", core, String(page.helper.process.child.pid)]);
  assert.equal((await openFolder(page.link, project)).status, "open");
  const request = {
    id: 1, name: "reference song", sample_rate: RATE, bits: 32, body_frames: seconds * RATE,
    setup: stream("setup"), start: stream("start"), stop: stream("stop"),
  };
  const start = process.hrtime.bigint();
  const startMs = Date.now();
  const done = await exportSong(page.link, request, 600_000);
  const taken = Number(process.hrtime.bigint() - start) / 1e9;
  assert.equal(done.type, "export.done", JSON.stringify(done));
  assert.ok(done.written >= seconds * RATE && done.peak > 0, JSON.stringify(done));
  // Where the time went: the body's end lies between two progress messages, about a tenth of a
  // second apart, and is placed at the pace of the two last ones before it.
  const bodyAt = bodyEnd(done.progress, done.progressTimes, request.body_frames, Date.now());
  const tailAt = bodyAt - startMs;
  console.error(`export: body ${(tailAt / 1000).toFixed(2)} s, tail and file ${(taken - tailAt / 1000).toFixed(2)} s, ` +
    `${done.progress.at(-1).rendered} frames rendered, ${done.written} written`);
  console.log(taken.toFixed(6));
} finally {
  await page.stop();
  fs.rmSync(project.folder, { recursive: true, force: true });
}
