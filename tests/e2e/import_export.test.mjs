// The page's project folder through the helper: a folder found and opened, one table of audio
// formats imported into it, the song of them exported to WAV at each bit depth and read back
// with ffprobe and ffmpeg, and the refusals and failures that must leave nothing behind.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { ffmpeg, readPcm16, writeTwoTones } from "./support/audio_files.mjs";
import {
  built, keysTo, nativePath, ON_WINDOWS, onTheDisplay, shownWindow, visibleWindow, waitFor,
} from "./support/program.mjs";
import { exportSong, importFile, makeProject, openFolder, songOf, startPage } from "./support/project_folder.mjs";

const RATE = 44_100;
const FRAMES = 66_150;

const project = makeProject();
const imports = path.join(project.folder, "imports");
fs.mkdirSync(imports);
const source = path.join(imports, "source.wav");

const sourceSamples = () => readPcm16(source, FRAMES * 2);

// name, extension, encoder arguments, decoded rate, lossless
const FORMATS = [
  ["WAV 16-bit", "wav", ["-c:a", "pcm_s16le"], RATE, true],
  ["WAV 24-bit", "wav", ["-c:a", "pcm_s24le"], RATE, true],
  ["WAV float", "wav", ["-c:a", "pcm_f32le"], RATE, true],
  ["AIFF", "aiff", ["-c:a", "pcm_s16be"], RATE, true],
  ["FLAC", "flac", ["-c:a", "flac"], RATE, true],
  ["ALAC in CAF", "caf", ["-c:a", "alac"], RATE, true],
  ["ALAC in M4A", "m4a", ["-c:a", "alac"], RATE, true],
  ["MP3", "mp3", ["-c:a", "libmp3lame", "-b:a", "192k"], RATE, false],
  ["AAC in M4A", "m4a", ["-c:a", "aac", "-b:a", "192k"], RATE, false],
  ["Vorbis in Ogg", "ogg", ["-c:a", "libvorbis", "-q:a", "6"], RATE, false],
  ["Opus in Ogg", "opus", ["-c:a", "libopus", "-b:a", "160k"], 48_000, false],
  ["Opus in WebM", "webm", ["-c:a", "libopus", "-b:a", "160k"], 48_000, false],
];

let page;
const imported = [];

test.before(async () => {
  writeTwoTones(source, RATE);
  FORMATS.forEach(([, extension, codec], i) =>
    ffmpeg("-i", source, ...codec, path.join(imports, `${i}.${extension}`)));
  page = await startPage({ remembered: [project.folder] });
});
test.after(async () => {
  await page?.stop();
});

function files(folder) {
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else found.push(path.relative(folder, full));
    }
  };
  walk(folder);
  return found.filter((f) => !f.startsWith("imports")).sort();
}

test("the folder is found among the remembered ones; no dialog shows without a display", { skip: ON_WINDOWS }, async () => {
  const { link } = page;
  assert.deepEqual(await openFolder(link, { ...project, nonce: "0".repeat(32) }), { status: "unknown" });
  assert.deepEqual(await openFolder(link, project), { status: "open", name: path.basename(project.folder) });

  link.send({ type: "import.choose", id: 1 });
  assert.equal((await link.json("import.failed")).code, "import.dialog_unavailable");
  link.send({ type: "folder.choose", project: project.project, nonce: project.nonce, name: "song" });
  assert.deepEqual((await link.json("folder.state")).state, { status: "choosing" });
  assert.deepEqual((await link.json("folder.state")).state, { status: "refused", reason: "unavailable" });
  // The choice closed the open folder; it opens again.
  assert.equal((await openFolder(link, project)).status, "open");
});

/**
 * Sends the message that opens a dialog whose title starts so, puts the path into its file name
 * box and opens it; without a path, closes the dialog.
 */
function answerDialog(message, title, file) {
  return onTheDisplay(async () => {
    page.link.send(message);
    const program = page.helper.process;
    await visibleWindow(`^${title}`, undefined, { program });
    // The dialog fills its views after it shows, and takes keys only then, which on a busy machine
    // can be later than any pause: the keys go again until it has closed. Typed keys would lose
    // the path's letters that the keyboard lacks, so the path is pasted over what the box holds;
    // it goes onto the clipboard again before each try, in case a try's keys took it off.
    await waitFor(`the dialog ${title} to close`, async () => {
      await sleep(500);
      if ((await shownWindow(`^${title}`)) === false) return true;
      if (file) execFileSync("wine", [built("tests/clipboard_text"), nativePath(file)]);
      await keysTo(`^${title}`, file ? ["ctrl+a", "ctrl+v", "Return"] : ["Escape"], { program });
      await sleep(1000);
      return (await shownWindow(`^${title}`)) === false;
    }, 30_000, { program });
  });
}

test("the system's dialogs choose files to import and the folder", { skip: !ON_WINDOWS }, async () => {
  const { link } = page;
  assert.deepEqual(await openFolder(link, { ...project, nonce: "0".repeat(32) }), { status: "unknown" });
  assert.deepEqual(await openFolder(link, project), { status: "open", name: path.basename(project.folder) });

  await answerDialog({ type: "import.choose", id: 1 }, "Norva: choose audio files to import into", source);
  const [picked] = (await link.json("import.chosen")).files;
  assert.equal(picked.name, "source.wav");
  const done = await importFile(link, 2, { kind: "picked", token: picked.token });
  assert.equal(done.type, "import.done", JSON.stringify(done));
  assert.equal(done.frames, FRAMES);
  await answerDialog({ type: "import.choose", id: 3 }, "Norva: choose audio files to import into");
  assert.deepEqual((await link.json("import.chosen")).files, [], "a closed dialog chose nothing");

  await answerDialog({ type: "folder.choose", project: project.project, nonce: project.nonce, name: "song" },
    "Norva: choose the folder", project.folder);
  assert.deepEqual((await link.json("folder.state")).state, { status: "choosing" });
  assert.deepEqual((await link.json("folder.state")).state, { status: "open", name: path.basename(project.folder) });
});

test("every format imports: lossless ones exactly, the others in time", async () => {
  const expected = sourceSamples();
  for (const [i, [name, extension, , rate, lossless]] of FORMATS.entries()) {
    const file = path.join(imports, `${i}.${extension}`);
    const done = await importFile(page.link, 10 + i, { kind: "folder", path: `imports/${i}.${extension}` });
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    const bytes = fs.readFileSync(file);
    assert.equal(done.hash, crypto.createHash("sha256").update(bytes).digest("hex"), name);
    assert.deepEqual(fs.readFileSync(path.join(project.folder, "blobs", done.hash)), bytes, name);
    assert.deepEqual([done.sample_rate, done.channels, done.frames, done.peaks],
      [rate, 2, (FRAMES * rate) / RATE, true], name);
    assert.equal(done.name, `${i}.${extension}`);
    const cache = path.join(project.folder, ".norva/cache/pcm", `${done.hash}.pcm`);
    // Plain WAV and AIFF are read in place; everything else has its cache of decoded samples.
    assert.equal(done.direct, i <= 3, name);
    assert.equal(fs.existsSync(cache), !done.direct, name);
    const peaks = fs.readFileSync(path.join(project.folder, ".norva/cache/pcm", `${done.hash}.peaks`));
    assert.equal(peaks.toString("latin1", 0, 8), "NVPEAK01");
    assert.equal(peaks.length, 32 + Math.ceil(done.frames / 256) * 2 * 8, name);
    if (lossless && !done.direct) {
      const data = fs.readFileSync(cache);
      const samples = new Float32Array(data.buffer.slice(data.byteOffset + 32, data.byteOffset + data.length));
      assert.deepEqual(samples, expected, name);
    }
    imported.push(done);
  }
});

function probeStream(file) {
  const output = execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", file]);
  return JSON.parse(output).streams[0];
}

function decodeWav(file) {
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "f32le", "-c:a", "pcm_f32le", "-"],
    { maxBuffer: 1 << 30 });
  return new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
}

// Clips fade in and out over 2 ms, which the comparison leaves out.
const FADE_MARGIN = Math.ceil(0.005 * RATE);

// How far `heard` (interleaved) from `at` is from `expected` times its best gain, per channel.
function fitError(heard, at, expected, channel) {
  let cross = 0;
  let power = 0;
  const end = expected.length / 2 - FADE_MARGIN;
  for (let i = FADE_MARGIN; i < end; i++) {
    cross += heard[2 * (at + i) + channel] * expected[2 * i + channel];
    power += expected[2 * i + channel] ** 2;
  }
  const gain = cross / power;
  let error = 0;
  for (let i = FADE_MARGIN; i < end; i++) {
    error += (heard[2 * (at + i) + channel] - gain * expected[2 * i + channel]) ** 2;
  }
  return { gain, error: error / (gain * gain * power) };
}

test("the song of every imported file exports at 16, 24 and 32 bits", async () => {
  assert.equal(imported.length, FORMATS.length);
  const song = songOf(imported, { rate: RATE });
  const expected = sourceSamples();
  for (const [bits, format] of [[16, "s16"], [24, "s32"], [32, "flt"]]) {
    const done = await exportSong(page.link, {
      id: bits, name: `mix ${bits}`, sample_rate: RATE, bits, body_frames: song.length,
      setup: song.setup, start: song.start, stop: song.stop,
    });
    assert.equal(done.type, "export.done", JSON.stringify(done));
    assert.equal(done.path, `exports/mix ${bits}.wav`);
    assert.deepEqual(done.missing, []);
    assert.equal(done.tail_cut, false);
    assert.equal(done.written, song.length, "the song ends in silence, so nothing follows it");
    assert.ok(done.progress.length >= 1);
    const file = path.join(project.folder, done.path);
    assert.equal(fs.statSync(file).size, done.bytes);

    const stream = probeStream(file);
    assert.equal(stream.sample_fmt, format);
    assert.equal(Number(stream.sample_rate), RATE);
    assert.equal(stream.channels, 2);
    assert.equal(Number(stream.bits_per_sample || stream.bits_per_raw_sample), bits);
    assert.equal(Number(stream.duration_ts), song.length);

    const heard = decodeWav(file);
    assert.equal(heard.length, 2 * song.length);
    let peak = 0;
    for (const value of heard) peak = Math.max(peak, Math.abs(value));
    assert.ok(Math.abs(peak - done.peak) < 1e-3, `peak ${peak} reported ${done.peak}`);
    for (const [i, [name, , , rate, lossless]] of FORMATS.entries()) {
      if (rate !== RATE) continue;
      for (const channel of [0, 1]) {
        const { gain, error } = fitError(heard, song.starts[i], expected, channel);
        assert.ok(gain > 0.3, `${name} at ${bits} bits: gain ${gain}`);
        // Late or early by one frame, a 660 Hz tone leaves an error of about 0.01.
        const most = lossless ? (bits === 16 ? 1e-5 : 1e-7) : 0.01;
        assert.ok(error < most, `${name} at ${bits} bits, channel ${channel}: error ${error}`);
      }
    }
  }
});
