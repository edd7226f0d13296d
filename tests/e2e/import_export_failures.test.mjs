// What may go wrong while the page imports and exports: paths and links that leave the folder,
// garbage, a cancel, a full disk and a killed helper leave no partial file under a final name.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { ffmpeg } from "./support/audio_files.mjs";
import { BUILD, temporaryFolder } from "./support/program.mjs";
import { exportSong, importFile, makeProject, openFolder, songOf, startPage } from "./support/project_folder.mjs";

// A sanitizer keeps freed memory aside for a while, so only the plain build shows the real figure.
const MEMORY_LIMIT = BUILD === "linux" ? 16 * 1024 * 1024 : Infinity;
// Sanitized builds render some ten times slower: they get a shorter song.
const LONG_MINUTES = BUILD === "linux" ? 20 : 2;
const RATE = 44_100;

/** The files under the folder's final names: everything but what the test put in "imports". */
function finalFiles(folder) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const relative = path.relative(folder, full);
      if (relative === "imports" || relative === ".norva/tmp") continue;
      if (entry.isDirectory()) walk(full);
      else found.push(relative);
    }
  };
  walk(folder);
  return found.filter((f) => f !== "project.json" && f !== ".norva/link.json").sort();
}

function temporaryFiles(folder) {
  const tmp = path.join(folder, ".norva/tmp");
  return fs.existsSync(tmp) ? fs.readdirSync(tmp) : [];
}

function tone(file, seconds, codec = ["-c:a", "flac"]) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${RATE}:duration=${seconds}`,
    "-ac", "2", ...codec, file);
}

/** A song of silence that lasts `seconds`: nothing is placed in it. */
function silence(seconds) {
  return { ...songOf([], { rate: RATE }), length: seconds * RATE };
}

// A small volume of its own stands for a full disk; only root may make one.
function mountSmallDisk(folder, size = "2m") {
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", folder], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const project = makeProject();
const small = temporaryFolder();
let smallMounted = false;
// Room for a 3 s export at 48 kHz (576 KB), not for the 5 quiet seconds rendered after it.
const tight = temporaryFolder();
let tightMounted = false;
let page;

test.before(async () => {
  const imports = path.join(project.folder, "imports");
  fs.mkdirSync(imports);
  tone(path.join(imports, "long.flac"), 600);
  tone(path.join(imports, "short.wav"), 1, ["-c:a", "pcm_s16le"]);
  fs.writeFileSync(path.join(imports, "garbage.mp3"), "no audio here ".repeat(100));
  const outside = temporaryFolder();
  fs.writeFileSync(path.join(outside, "secret.wav"), fs.readFileSync(path.join(imports, "short.wav")));
  fs.symlinkSync(path.join(outside, "secret.wav"), path.join(imports, "link.wav"));
  fs.symlinkSync(outside, path.join(imports, "away"));
  smallMounted = mountSmallDisk(small);
  if (smallMounted) {
    makeProject(small);
    fs.mkdirSync(path.join(small, "imports"));
    tone(path.join(small, "imports", "take.flac"), 20);
  }
  tightMounted = mountSmallDisk(tight, "1400k");
  if (tightMounted) makeProject(tight);
  page = await startPage({ remembered: [project.folder, small, tight] });
});
test.after(async () => {
  await page?.stop();
  if (smallMounted) execFileSync("umount", [small]);
  if (tightMounted) execFileSync("umount", [tight]);
});

test("paths and links that leave the folder, and garbage, are refused", async () => {
  assert.equal((await openFolder(page.link, project)).status, "open");
  const cases = [
    ["../outside.wav", "import.path", "the path is refused (path.dot)"],
    ["/etc/passwd", "import.path", "the path is refused (path.absolute)"],
    ["imports/link.wav", "import.path", "the path is refused (path.escapes)"],
    ["imports/away/secret.wav", "import.path", "the path is refused (path.escapes)"],
    [".norva/link.json", "import.path", "the path is refused (path.reserved)"],
    ["imports/missing.wav", "import.unreadable"],
    ["imports", "import.unreadable"],
    ["imports/garbage.mp3", "import.unsupported_format"],
  ];
  for (const [i, [relative, code, message]] of cases.entries()) {
    const answer = await importFile(page.link, 100 + i, { kind: "folder", path: relative });
    assert.equal(answer.type, "import.failed", relative);
    assert.equal(answer.code, code, relative);
    if (message) assert.equal(answer.message, message);
  }
  assert.deepEqual(finalFiles(project.folder), []);
  assert.deepEqual(temporaryFiles(project.folder), []);
});

test("a cancelled import or export stops at once and leaves nothing", async () => {
  assert.equal((await openFolder(page.link, project)).status, "open");
  page.link.send({ type: "import.start", id: 1, project: project.project,
    source: { kind: "folder", path: "imports/long.flac" } });
  page.link.send({ type: "import.cancel", id: 1 });
  const imported = await page.link.json("import.failed", 30_000);
  assert.deepEqual([imported.id, imported.code, imported.message],
    [1, "import.cancelled", "the import was cancelled"]);

  const song = silence(20 * 60);
  page.link.send({ type: "export.start", id: 2, project: project.project, name: "long",
    sample_rate: RATE, bits: 16, body_frames: song.length, setup: song.setup, start: song.start,
    stop: song.stop });
  const first = await page.link.json("export.progress", 30_000);
  assert.equal(first.body, song.length);
  const asked = Date.now();
  page.link.send({ type: "export.cancel", id: 2 });
  const exported = await page.link.json("export.failed", 30_000);
  assert.ok(Date.now() - asked < 2000, `the export took ${Date.now() - asked} ms to stop`);
  assert.deepEqual([exported.id, exported.code], [2, "export.cancelled"]);
  assert.deepEqual(finalFiles(project.folder), []);
  assert.deepEqual(temporaryFiles(project.folder), []);

  // Progress comes about ten times a second, and memory does not grow with the song's length.
  const highWater = () => Number(fs.readFileSync(`/proc/${page.helper.process.child.pid}/status`,
    "utf8").match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
  const run = async (id, minutes) => {
    const started = Date.now();
    const done = await exportSong(page.link, { id, name: `timed ${id}`, sample_rate: RATE, bits: 16,
      body_frames: minutes * 60 * RATE, setup: song.setup, start: song.start, stop: song.stop });
    assert.equal(done.type, "export.done");
    fs.rmSync(path.join(project.folder, done.path));
    return { elapsedMs: Date.now() - started, done };
  };
  await run(4, 1);
  let before = highWater();
  const importStarted = Date.now();
  const whole = await importFile(page.link, 6, { kind: "folder", path: "imports/long.flac" });
  const importSeconds = (Date.now() - importStarted) / 1000;
  assert.equal(whole.type, "import.done");
  assert.equal(whole.frames, 600 * RATE);
  const importGrown = highWater() - before;
  assert.ok(importGrown < MEMORY_LIMIT, `memory grew by ${importGrown} bytes over a 10-minute import`);
  const importGap = checkPace("import", whole, importSeconds * 1000);
  console.log(`import: 10 minutes of FLAC in ${importSeconds} s, ${whole.progress.length} progress ` +
    `messages a median ${importGap} ms apart, peak memory grew by ${importGrown} bytes`);
  for (const part of ["blobs", ".norva/cache"]) fs.rmSync(path.join(project.folder, part), { recursive: true });
  before = highWater();
  const long = await run(5, LONG_MINUTES);
  const grown = highWater() - before;
  assert.ok(grown < MEMORY_LIMIT, `memory grew by ${grown} bytes over ${LONG_MINUTES} minutes of song`);
  const exportGap = checkPace("export", long.done, long.elapsedMs);
  console.log(`export: ${LONG_MINUTES} minutes rendered in ${long.elapsedMs / 1000} s, ` +
    `${long.done.progress.length} progress messages a median ${exportGap} ms apart, peak memory grew by ${grown} bytes`);
});

// Progress comes about ten times a second. The helper never sends two within 100 ms, however busy
// the machine is. The time before the first message and after the last (opening, flushing to disk)
// holds none, and a loaded machine stalls the job now and then, so the gaps between messages are
// judged by their median. Gives that median, in milliseconds.
function checkPace(what, { progress, progressTimes }, elapsedMs) {
  assert.ok((progress.length - 1) * 100 <= elapsedMs + 1,
    `${what}: ${progress.length} progress messages in ${elapsedMs} ms`);
  const gaps = progressTimes.slice(1).map((time, i) => time - progressTimes[i]).sort((a, b) => a - b);
  const median = gaps[Math.floor(gaps.length / 2)];
  assert.ok(elapsedMs < 1000 || median <= 200,
    `${what}: progress messages a median ${median} ms apart, in ${elapsedMs} ms: ${gaps.join(" ")}`);
  return median;
}

test("a full disk fails the import and the export and leaves nothing", { skip: !smallMounted && "needs root to mount a small disk" }, async () => {
  const state = await openFolder(page.link, { ...project, folder: small, nonce: JSON.parse(
    fs.readFileSync(path.join(small, ".norva/link.json"))).nonce });
  assert.equal(state.status, "open");
  const imported = await importFile(page.link, 20, { kind: "folder", path: "imports/take.flac" });
  assert.equal(imported.code, "import.write", JSON.stringify(imported));
  const song = silence(30);
  const exported = await exportSong(page.link, { id: 21, name: "full", sample_rate: RATE, bits: 32,
    body_frames: song.length, setup: song.setup, start: song.start, stop: song.stop });
  assert.equal(exported.code, "export.write", JSON.stringify(exported));
  assert.deepEqual(finalFiles(small), []);
  assert.deepEqual(temporaryFiles(small), []);
});

test("an export asks for no more room than the finished file", { skip: !tightMounted && "needs root to mount a small disk" }, async () => {
  const state = await openFolder(page.link, { ...project, nonce: JSON.parse(
    fs.readFileSync(path.join(tight, ".norva/link.json"))).nonce });
  assert.equal(state.status, "open");
  const song = silence(3);
  const exported = await exportSong(page.link, { id: 22, name: "short", sample_rate: 48_000, bits: 16,
    body_frames: 3 * 48_000, setup: song.setup, start: song.start, stop: song.stop });
  assert.equal(exported.type, "export.done", JSON.stringify(exported));
  assert.equal(exported.bytes, 44 + 3 * 48_000 * 4);
  assert.equal(fs.statSync(path.join(tight, exported.path)).size, exported.bytes);
  assert.deepEqual(temporaryFiles(tight), []);
});

test("a helper killed during an import and an export leaves no file under a final name, and what it left goes when the folder opens next", async () => {
  const other = makeProject();
  fs.mkdirSync(path.join(other.folder, "imports"));
  fs.copyFileSync(path.join(project.folder, "imports", "long.flac"), path.join(other.folder, "imports", "long.flac"));
  const song = silence(20 * 60);
  const start = (link, id, name, minutes = 20) => link.send({ type: "export.start", id,
    project: other.project, name, sample_rate: RATE, bits: 16, body_frames: minutes * 60 * RATE,
    setup: song.setup, start: song.start, stop: song.stop });
  for (const job of ["import", "export"]) {
    const killed = await startPage({ remembered: [other.folder] });
    try {
      assert.equal((await openFolder(killed.link, other)).status, "open");
      if (job === "import") {
        killed.link.send({ type: "import.start", id: 1, project: other.project,
          source: { kind: "folder", path: "imports/long.flac" } });
      } else {
        start(killed.link, 1, "song");
      }
      await killed.link.json(`${job}.progress`, 30_000);
      await killed.helper.process.stop("SIGKILL");
    } finally {
      await killed.stop();
    }
    assert.deepEqual(finalFiles(other.folder).filter((f) => !f.startsWith("imports")), []);
    // The next helper to open the folder removes them: the export's helper those of the import.
    const left = temporaryFiles(other.folder).length;
    assert.ok(job === "import" ? left >= 1 : left === 1, `${job}: ${left} files left`);
  }

  // Two helpers at once: what one writes is not the other's to remove.
  const writer = await startPage({ remembered: [other.folder] });
  const opener = await startPage({ remembered: [other.folder] });
  try {
    assert.equal((await openFolder(writer.link, other)).status, "open");
    assert.deepEqual(temporaryFiles(other.folder), []);
    assert.match(writer.helper.log, /folder: removed \d+ temporary files \(\d+ bytes\) that a stopped helper left\n/);
    start(writer.link, 2, "kept", 30);
    await writer.link.json("export.progress", 30_000);
    const writing = temporaryFiles(other.folder);
    assert.equal(writing.length, 1);
    assert.equal((await openFolder(opener.link, other)).status, "open");
    assert.deepEqual(temporaryFiles(other.folder), writing);
    assert.equal(writer.link.messages.find((m) => m.json?.type === "export.done"), undefined,
      "the export was still running when the other helper opened the folder");
    const done = await writer.link.next((m) => m.json?.id === 2 && ["export.done", "export.failed"]
      .includes(m.json.type), 120_000);
    assert.equal(done.json.type, "export.done", JSON.stringify(done.json));
    assert.equal(fs.statSync(path.join(other.folder, done.json.path)).size, done.json.bytes);
    fs.rmSync(path.join(other.folder, done.json.path));
  } finally {
    await writer.stop();
    await opener.stop();
  }
});
