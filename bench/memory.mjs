// How much the running helper grows while it imports an hour of stereo FLAC and then exports half
// an hour of a song that plays it, both asked for by a page over its session link. Before each job
// the kernel's peak of the helper's resident memory is reset, so the peak read after the job is
// that job's own. Prints "import <MiB>" and "export <MiB>": the peak less the memory before.
//
//   node bench/memory.mjs <folder for the files>

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { exportSong, importFile, makeProject, openFolder, songOf, startPage } from "../tests/e2e/support/project_folder.mjs";

const RATE = 44_100;
const IMPORT_SECONDS = 3600;
const EXPORT_SECONDS = 1800;
const MIB = 2 ** 20;

function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]) * 1024;
  return { resident: field("VmRSS"), peak: field("VmHWM") };
}

/** The job's growth at its peak, in MiB. */
async function growth(pid, job) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const before = memory(pid).resident;
  const outcome = await job();
  return { outcome, grown: (memory(pid).peak - before) / MIB };
}

const work = path.resolve(process.argv[2] ?? "build/linux/bench");
fs.mkdirSync(work, { recursive: true });
const project = makeProject(fs.mkdtempSync(path.join(work, "memory-")));
const source = path.join(project.folder, "hour.flac");
// A tone in one channel and pink noise in the other, which FLAC cannot shrink to nothing.
execFileSync("ffmpeg", ["-v", "error", "-y",
  "-f", "lavfi", "-i", `sine=frequency=220:sample_rate=${RATE}:duration=${IMPORT_SECONDS}`,
  "-f", "lavfi", "-i", `anoisesrc=color=pink:amplitude=0.2:sample_rate=${RATE}:duration=${IMPORT_SECONDS}`,
  "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "flac", source]);

const page = await startPage({ remembered: [project.folder] });
try {
  const pid = page.helper.process.child.pid;
  assert.equal((await openFolder(page.link, project)).status, "open");

  const imported = await growth(pid, () =>
    importFile(page.link, 1, { kind: "folder", path: "hour.flac" }, { limitMs: 600_000 }));
  const done = imported.outcome;
  assert.equal(done.type, "import.done", JSON.stringify(done));
  assert.equal(done.frames, IMPORT_SECONDS * RATE);

  const song = songOf([done], { rate: RATE });
  const exported = await growth(pid, () => exportSong(page.link, {
    id: 2, name: "half an hour", sample_rate: RATE, bits: 16, body_frames: EXPORT_SECONDS * RATE,
    setup: song.setup, start: song.start, stop: song.stop,
  }, 600_000));
  assert.equal(exported.outcome.type, "export.done", JSON.stringify(exported.outcome));
  assert.ok(exported.outcome.written >= EXPORT_SECONDS * RATE);

  console.log(`import ${imported.grown.toFixed(1)}`);
  console.log(`export ${exported.grown.toFixed(1)}`);
} finally {
  await page.stop();
  fs.rmSync(project.folder, { recursive: true, force: true });
}
