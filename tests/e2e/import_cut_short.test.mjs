// Audio files as users really have them when something broke off: a recording stopped before its
// header was completed, a download cut short. What they hold imports, the page, the peaks and the
// cache agree on its frames, and a song of them exports with every file heard.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { ffmpeg } from "./support/audio_files.mjs";
import { exportSong, importFile, makeProject, openFolder, songOf, startPage } from "./support/project_folder.mjs";

const RATE = 44_100;
const SECONDS = 4;

const project = makeProject();
const imports = path.join(project.folder, "imports");
fs.mkdirSync(imports);

function tone(file, codec, format = []) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${RATE}:duration=${SECONDS}`,
    "-ac", "2", ...codec, ...format, file);
}

/** The first `length` bytes of `from`, as a transfer that broke off leaves them. */
function cut(from, to, length) {
  fs.writeFileSync(path.join(imports, to), fs.readFileSync(path.join(imports, from)).subarray(0, length));
}

/** Frames that ffmpeg itself decodes from the file, as 16-bit stereo. */
function framesByFfmpeg(name) {
  const raw = execFileSync("ffmpeg", ["-v", "quiet", "-i", path.join(imports, name), "-f", "s16le", "-"],
    { maxBuffer: 1 << 28 });
  return raw.length / 4;
}

const whole = SECONDS * RATE;
const cases = [];
let page;

test.before(async () => {
  // Written to a pipe, a WAV file keeps the sizes 0xFFFFFFFF of a stream of unknown length.
  const piped = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
    `sine=frequency=440:sample_rate=${RATE}:duration=${SECONDS}`, "-ac", "2", "-c:a", "pcm_s16le",
    "-f", "wav", "-"], { maxBuffer: 1 << 28 });
  const data = piped.indexOf("data") + 8;
  const stopped = data + 4 * 70_000 + 3;
  fs.writeFileSync(path.join(imports, "stopped.wav"), piped.subarray(0, stopped));
  // A recorder that fills the sizes in when it stops leaves 0 where it was stopped first.
  const unsized = Buffer.from(piped);
  unsized.writeUInt32LE(0, 4);
  unsized.writeUInt32LE(0, data - 4);
  fs.writeFileSync(path.join(imports, "unsized.wav"), unsized);
  fs.writeFileSync(path.join(imports, "nothing.wav"), unsized.subarray(0, data));

  tone(path.join(imports, "take.wav"), ["-c:a", "pcm_s16le"]);
  const takeData = fs.readFileSync(path.join(imports, "take.wav")).indexOf("data") + 8;
  cut("take.wav", "take-half.wav", takeData + 4 * 50_001 + 2);
  tone(path.join(imports, "take.flac"), ["-c:a", "flac"]);
  cut("take.flac", "take-half.flac", Math.floor(fs.statSync(path.join(imports, "take.flac")).size / 2));
  tone(path.join(imports, "take.mp3"), ["-c:a", "libmp3lame", "-b:a", "128k"]);
  cut("take.mp3", "take-half.mp3", Math.floor(fs.statSync(path.join(imports, "take.mp3")).size / 2));

  // name, frames expected (or a range of them for a lossy codec), direct
  cases.push(
    ["stopped.wav", 70_000, true],
    ["unsized.wav", whole, false],
    ["take-half.wav", 50_001, true],
    ["take-half.flac", framesByFfmpeg("take-half.flac"), false],
    ["take-half.mp3", [0.4 * whole, 0.6 * whole], false],
  );
  page = await startPage({ remembered: [project.folder] });
});
test.after(async () => {
  await page?.stop();
});

const imported = [];

test("a file cut short or without its sizes imports what it holds, or fails clearly", async () => {
  assert.equal((await openFolder(page.link, project)).status, "open");
  for (const [i, [name, frames, direct]] of cases.entries()) {
    const done = await importFile(page.link, 10 + i, { kind: "folder", path: `imports/${name}` });
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    if (Array.isArray(frames)) {
      assert.ok(done.frames > frames[0] && done.frames < frames[1], `${name}: ${done.frames} frames`);
    } else {
      assert.equal(done.frames, frames, name);
    }
    assert.equal(done.direct, direct, name);
    const cached = path.join(project.folder, ".norva/cache/pcm", done.hash);
    const peaks = fs.readFileSync(`${cached}.peaks`);
    assert.equal(peaks.readBigUInt64LE(16), BigInt(done.frames), `${name}: the peaks' frames`);
    assert.equal(fs.existsSync(`${cached}.pcm`), !direct, name);
    if (!direct) {
      const pcm = fs.readFileSync(`${cached}.pcm`);
      assert.equal(pcm.readBigUInt64LE(16), BigInt(done.frames), `${name}: the cache's frames`);
      assert.equal(pcm.length, 32 + done.frames * 8, name);
    }
    imported.push({ name, ...done });
  }
  const nothing = await importFile(page.link, 30, { kind: "folder", path: "imports/nothing.wav" });
  assert.deepEqual([nothing.type, nothing.code, nothing.message],
    ["import.failed", "import.corrupt", "the file holds no audio frames"]);
});

test("a song of the files cut short exports with each of them heard", async () => {
  assert.equal(imported.length, cases.length);
  const song = songOf(imported, { rate: RATE });
  const done = await exportSong(page.link, { id: 40, name: "cut", sample_rate: RATE, bits: 16,
    body_frames: song.length, setup: song.setup, start: song.start, stop: song.stop });
  assert.equal(done.type, "export.done", JSON.stringify(done));
  assert.deepEqual(done.missing, []);
  const file = fs.readFileSync(path.join(project.folder, done.path));
  const data = file.indexOf("data") + 8;
  for (const [i, { name, frames }] of imported.entries()) {
    // The tone's level over the middle of the file's place in the song, left channel.
    let power = 0;
    const from = song.starts[i] + Math.floor(frames / 4);
    const count = Math.floor(frames / 2);
    for (let frame = from; frame < from + count; frame++) {
      power += (file.readInt16LE(data + 4 * frame) / 32768) ** 2;
    }
    const rms = Math.sqrt(power / count);
    assert.ok(rms > 0.05, `${name} is heard at a level of ${rms}`);
  }
});
