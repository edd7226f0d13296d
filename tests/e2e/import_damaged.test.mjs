// Damaged audio files as users have them: pages or packets missing from the middle, headers whose
// sizes a recorder that was cut off left at 0, and rates that nothing plays. Each imports with its
// audio where it belongs, or fails and says why; never short, early or with a click.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { ffmpeg } from "./support/audio_files.mjs";
import { exportSong, importFile, makeProject, openFolder, songOf, startPage } from "./support/project_folder.mjs";

const project = makeProject();
const imports = path.join(project.folder, "imports");
fs.mkdirSync(imports);
const file = (name) => path.join(imports, name);

/** The left channel of an import's PCM cache. */
function cachedLeft({ hash, channels }) {
  const bytes = fs.readFileSync(path.join(project.folder, ".norva/cache/pcm", `${hash}.pcm`));
  const left = new Float32Array((bytes.length - 32) / 4 / channels);
  for (let i = 0; i < left.length; i++) left[i] = bytes.readFloatLE(32 + 4 * channels * i);
  return left;
}

function rms(samples, from, to) {
  let power = 0;
  for (let i = Math.floor(from); i < to; i++) power += samples[i] ** 2;
  return Math.sqrt(power / (to - Math.floor(from)));
}

/** The Ogg pages of a file: [offset, length, granule position]. */
function oggPages(bytes) {
  const pages = [];
  for (let at = 0; at < bytes.length;) {
    assert.equal(bytes.toString("latin1", at, at + 4), "OggS");
    const segments = bytes[at + 26];
    let length = 27 + segments;
    for (let i = 0; i < segments; i++) length += bytes[at + 27 + i];
    pages.push([at, length, Number(bytes.readBigInt64LE(at + 6))]);
    at += length;
  }
  return pages;
}

let page;
test.before(async () => {
  page = await startPage({ remembered: [project.folder] });
  assert.equal((await openFolder(page.link, project)).status, "open");
});
test.after(async () => {
  await page?.stop();
});

test("audio after a gap in the timestamps stays where they put it, with silence in the gap", async () => {
  // The file: Vorbis with one page, about a second, missing from its middle.
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2",
    "-c:a", "libvorbis", file("whole.ogg"));
  const whole = fs.readFileSync(file("whole.ogg"));
  const pages = oggPages(whole);
  const [lostAt, lostLength, lostEnd] = pages[3];
  const lostStart = pages[2][2];
  fs.writeFileSync(file("pages-lost.ogg"),
    Buffer.concat([whole.subarray(0, lostAt), whole.subarray(lostAt + lostLength)]));
  const intact = await importFile(page.link, 1, { kind: "folder", path: "imports/whole.ogg" });
  const damaged = await importFile(page.link, 2, { kind: "folder", path: "imports/pages-lost.ogg" });
  assert.equal(damaged.type, "import.done", JSON.stringify(damaged));
  assert.equal(damaged.frames, intact.frames);
  const heard = cachedLeft(damaged);
  const meant = cachedLeft(intact);
  const middle = Math.floor((lostStart + lostEnd) / 2);
  assert.ok(rms(heard, middle - 10_000, middle + 10_000) < 1e-4, "the gap is silent");
  let off = 0;
  for (let i = lostEnd + 4096; i < heard.length; i++) off = Math.max(off, Math.abs(heard[i] - meant[i]));
  assert.ok(off < 1e-3, `the audio after the gap is off by up to ${off}`);
  assert.match(page.helper.log, new RegExp(`import: ${damaged.hash} has 1 gaps in its timestamps`));

  // Every container that keeps timestamps: a second missing after the first two, of a sweep whose
  // every instant differs, so that where the audio after the gap lies shows to the frame.
  const RATE = 48_000;
  const sweep = (t) => 0.2 * Math.sin(2 * Math.PI * (100 * t + 400 * t * t));
  /** The lag, in frames, at which the import's audio after the gap best matches the sweep. */
  const lagAfterGap = (left) => {
    const from = 3.2 * RATE;
    const to = 3.8 * RATE;
    let best = [0, -Infinity];
    for (let lag = -RATE / 50; lag <= RATE / 50; lag++) {
      let sum = 0;
      for (let f = from; f < to; f++) sum += left[f + lag] * sweep(f / RATE - 1);
      if (sum > best[1]) best = [lag, sum];
    }
    return best[0];
  };
  const jumps = [
    ["webm", ["-c:a", "libvorbis"]],
    ["mka", ["-c:a", "flac"]],
    ["mkv", ["-c:a", "pcm_s16le"]],
    ["m4a", ["-c:a", "aac"]],
    ["opus", ["-c:a", "libopus"]],
    ["oga", ["-c:a", "flac"]],
  ];
  for (const [i, [extension, codec]] of jumps.entries()) {
    const name = `jump-${codec[1]}.${extension}`;
    ffmpeg("-f", "lavfi", "-i", `aevalsrc=0.2*sin(2*PI*(100*t+400*t*t)):s=${RATE}:d=4`, "-ac", "2",
      "-af", `asetpts='if(gte(PTS*TB,2),PTS+${RATE},PTS)'`, ...codec, file(name));
    const done = await importFile(page.link, 10 + i, { kind: "folder", path: `imports/${name}` });
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    assert.ok(Math.abs(done.frames - 5 * RATE) < 2048, `${name}: ${done.frames} frames`);
    const left = cachedLeft(done);
    assert.ok(rms(left, 2.2 * RATE, 2.8 * RATE) < 1e-3, `${name}: the gap is silent`);
    assert.ok(rms(left, 3.2 * RATE, 3.8 * RATE) > 0.05, `${name}: the sweep follows it`);
    const lag = lagAfterGap(left);
    assert.ok(Math.abs(lag) <= RATE / 1000, `${name}: the audio after the gap is ${lag} frames late`);
  }
});

test("timestamps that wobble and come back add no silence", async () => {
  // Opus packets of 20 ms, every seventh stamped late by the wobble and the next on time again,
  // as a recording stamped by a clock can be.
  for (const [i, wobble] of [0.001, 0.003, 0.005].entries()) {
    const name = `wobble-${wobble * 1000}ms.webm`;
    ffmpeg("-f", "lavfi", "-i", "aevalsrc=0.2*sin(2*PI*440*t):s=48000:n=960:d=5", "-ac", "2",
      "-af", `asetpts='N/SR/TB+if(eq(mod(N/960\\,7)\\,6)\\,${wobble}/TB\\,0)'`, "-c:a", "libopus",
      file(name));
    const done = await importFile(page.link, 90 + i, { kind: "folder", path: `imports/${name}` });
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    assert.equal(done.frames, 5 * 48_000, name);
    assert.doesNotMatch(page.helper.log, new RegExp(`import: ${done.hash} has`), name);
  }
});

test("a gap longer than a recording loses is damage, and says where", async () => {
  /** 1 s of FLAC in Matroska whose timestamps jump by `seconds` after 0.5 s. */
  const jumping = (seconds, name, ...output) => ffmpeg("-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-af",
    `asetpts='if(gte(PTS*TB,0.5),PTS+${seconds}*48000,PTS)'`, "-c:a", "flac", ...output, file(name));
  // Written as it is recorded, to a stream that cannot go back to write the length in front.
  const streamed = (seconds, name) => {
    const bytes = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-af",
      `asetpts='if(gte(PTS*TB,0.5),PTS+${seconds}*48000,PTS)'`, "-c:a", "flac", "-f", "matroska",
      "-"]);
    fs.writeFileSync(file(name), bytes);
  };
  // A length in front shorter than the timestamps, as damage to them leaves it.
  const shortened = (seconds, name) => {
    jumping(seconds, name);
    const bytes = fs.readFileSync(file(name));
    const duration = bytes.indexOf(Buffer.from([0x44, 0x89, 0x88]));
    bytes.writeDoubleBE(1000, duration + 3);
    fs.writeFileSync(file(name), bytes);
  };
  // The FLAC frames of 4,608 frames put the jump after the first that ends past 0.5 s.
  const at = "0.576 s";
  const past = (gap) => `the audio's timestamps jump ${gap} ahead at ${at}, more than the 10 s ` +
    "that a recording may lose: the file is damaged";
  const cases = [
    ["gap-1s.mka", (name) => jumping(1, name), 2 * 48_000],
    ["gap-1s-streamed.mka", (name) => streamed(1, name), 2 * 48_000],
    ["gap-1min.mka", (name) => jumping(60, name), past("60.000 s")],
    ["gap-1min-streamed.mka", (name) => streamed(60, name), past("60.000 s")],
    ["gap-1h.mka", (name) => jumping(3600, name), past("3600.000 s")],
    ["gap-3s-past-its-length.mka", (name) => shortened(3, name),
      `the audio's timestamps jump 3.000 s ahead at ${at}, past the 1.000 s that the file says ` +
      "it lasts: the file is damaged"],
  ];
  for (const [i, [name, make, expected]] of cases.entries()) {
    make(name);
    const done = await importFile(page.link, 100 + i, { kind: "folder", path: `imports/${name}` });
    if (typeof expected === "string") {
      assert.deepEqual([done.type, done.code, done.message],
        ["import.failed", "import.corrupt", expected], name);
      continue;
    }
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    assert.equal(done.frames, expected, name);
  }
  // Nothing of the refused files is left in the folder.
  assert.deepEqual(fs.readdirSync(path.join(project.folder, ".norva/tmp")), []);
});

/** 2 s of a stereo tone in 16-bit PCM, little-endian, as raw samples. */
const TONE_FRAMES = 88_200;
let tone;

/** The chunk of `id` holding `body`, padded to an even size. */
function chunk(id, body, order = "LE") {
  const header = Buffer.alloc(8);
  header.write(id, 0, "latin1");
  header[`writeUInt32${order}`](body.length, 4);
  return Buffer.concat([header, body, Buffer.alloc(body.length % 2)]);
}

function fmt() {
  const body = Buffer.alloc(16);
  body.writeUInt16LE(1, 0);
  body.writeUInt16LE(2, 2);
  body.writeUInt32LE(44_100, 4);
  body.writeUInt32LE(44_100 * 4, 8);
  body.writeUInt16LE(4, 12);
  body.writeUInt16LE(16, 14);
  return chunk("fmt ", body);
}

/** A WAV or RF64 file made of `chunks` after its 12-byte head, with every size as given. */
function riff(kind, chunks) {
  const head = Buffer.alloc(12);
  head.write(kind, 0, "latin1");
  head.writeUInt32LE(kind === "RF64" ? 0xFFFFFFFF : 0, 4);
  head.write("WAVE", 8, "latin1");
  return Buffer.concat([head, ...chunks]);
}

function unsizedData() {
  const header = Buffer.alloc(8);
  header.write("data", 0, "latin1");
  return header;
}

/** An RF64 "ds64" chunk whose sizes are all 0, as a recorder writes it first. */
const ds64 = () => chunk("ds64", Buffer.alloc(28));

const list = () => chunk("LIST", Buffer.from("INFOISFT\x0e\x00\x00\x00Lavf59.27.100\x00", "latin1"));

function aiff({ compressed = false } = {}) {
  const comm = Buffer.alloc(compressed ? 24 : 18);
  comm.writeUInt16BE(2, 0);
  comm.writeUInt32BE(0, 2); // frames: not written yet either
  comm.writeUInt16BE(16, 6);
  Buffer.from([0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0]).copy(comm, 8); // 44100 Hz
  if (compressed) comm.write("NONE", 18, "latin1");
  const samples = Buffer.alloc(tone.length);
  for (let i = 0; i < tone.length; i += 2) samples.writeInt16BE(tone.readInt16LE(i), i);
  const sound = Buffer.concat([Buffer.from("SSND\0\0\0\0", "latin1"), Buffer.alloc(8), samples]);
  const head = Buffer.from(compressed ? "FORM\0\0\0\0AIFC" : "FORM\0\0\0\0AIFF", "latin1");
  return Buffer.concat([head, chunk("COMM", comm, "BE"), sound]);
}

test("a header whose sizes a recorder left at 0 imports the audio up to the file's end", async () => {
  tone = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-f", "s16le", "-"]);
  const junk = chunk("JUNK", Buffer.alloc(70_000));
  // name, bytes, what imports: frames and whether the engine reads the file in place, or the
  // failure's code and message
  const cases = [
    ["unsized.wav", riff("RIFF", [fmt(), unsizedData(), tone]), TONE_FRAMES],
    ["unsized-rf64.wav", riff("RF64", [ds64(), fmt(), Buffer.from("data\xff\xff\xff\xff", "latin1"), tone]), TONE_FRAMES],
    ["unsized.aiff", aiff(), TONE_FRAMES],
    ["unsized.aifc", aiff({ compressed: true }), TONE_FRAMES],
    ["listed-unsized.wav", riff("RIFF", [list(), fmt(), unsizedData(), tone]), TONE_FRAMES],
    ["junk.wav", riff("RIFF", [junk, fmt(), chunk("data", tone)]), TONE_FRAMES],
    // An empty data chunk with a LIST after it: the LIST is no audio.
    ["empty-then-list.wav", riff("RIFF", [fmt(), unsizedData(), list()]), "import.corrupt"],
    ["empty-then-list-rf64.wav", riff("RF64", [ds64(), fmt(), unsizedData(), list()]), "import.corrupt"],
  ];
  const imported = [];
  for (const [i, [name, bytes, expected]] of cases.entries()) {
    fs.writeFileSync(file(name), bytes);
    const done = await importFile(page.link, 30 + i, { kind: "folder", path: `imports/${name}` });
    if (typeof expected === "string") {
      assert.deepEqual([done.type, done.code, done.message],
        ["import.failed", expected, "the file holds no audio frames"], name);
      continue;
    }
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    assert.equal(done.frames, expected, name);
    assert.equal(done.direct, false, `${name}: the engine cannot read it in place`);
    const left = cachedLeft(done);
    for (let frame = 0; frame < TONE_FRAMES; frame += 997) {
      assert.equal(left[frame], tone.readInt16LE(4 * frame) / 32768, `${name}, frame ${frame}`);
    }
    imported.push({ name, ...done });
  }

  // The engine plays each of them from its cache.
  const song = songOf(imported, { rate: 44_100 });
  const done = await exportSong(page.link, { id: 50, name: "unsized", sample_rate: 44_100,
    bits: 16, body_frames: song.length, setup: song.setup, start: song.start, stop: song.stop });
  assert.equal(done.type, "export.done", JSON.stringify(done));
  assert.deepEqual(done.missing, []);
  const exported = fs.readFileSync(path.join(project.folder, done.path));
  const data = exported.indexOf("data") + 8;
  for (const [i, { name }] of imported.entries()) {
    const heard = [];
    for (let frame = song.starts[i] + 20_000; frame < song.starts[i] + 60_000; frame++) {
      heard.push(exported.readInt16LE(data + 4 * frame) / 32768);
    }
    assert.ok(rms(heard, 0, heard.length) > 0.05, `${name} is heard`);
  }
});

/** A mono 16-bit WAV at `rate` that lasts `seconds`. */
function wavAt(rate, seconds) {
  const frames = Math.max(1, Math.round(rate * seconds));
  const samples = Buffer.alloc(2 * frames);
  for (let i = 0; i < frames; i++) samples.writeInt16LE(i % 2 ? 8000 : -8000, 2 * i);
  const body = Buffer.alloc(16);
  body.writeUInt16LE(1, 0);
  body.writeUInt16LE(1, 2);
  body.writeUInt32LE(rate, 4);
  body.writeUInt32LE(rate * 2, 8);
  body.writeUInt16LE(2, 12);
  body.writeUInt16LE(16, 14);
  const wav = riff("RIFF", [chunk("fmt ", body), chunk("data", samples)]);
  wav.writeUInt32LE(wav.length - 8, 4);
  return wav;
}

test("a rate that the engine does not play is refused at the import, and the others export as fast as any", async () => {
  const cases = [[1, true], [2, true], [999, true], [1000, true], [768_000, true], [768_001, false],
    [4_000_000, false]];
  for (const [i, [rate, accepted]] of cases.entries()) {
    const name = `rate-${rate}.wav`;
    fs.writeFileSync(file(name), wavAt(rate, 1));
    const done = await importFile(page.link, 60 + i, { kind: "folder", path: `imports/${name}` });
    if (!accepted) {
      assert.deepEqual([done.type, done.code, done.message], ["import.failed",
        "import.unsupported_format",
        `the audio's sample rate of ${rate} Hz is outside the 1 to 768000 Hz that Norva plays`], name);
      continue;
    }
    assert.equal(done.type, "import.done", `${name}: ${JSON.stringify(done)}`);
    const song = songOf([done], { rate: 44_100 });
    const started = Date.now();
    const exported = await exportSong(page.link, { id: 70 + i, name: `rate ${rate}`,
      sample_rate: 44_100, bits: 16, body_frames: song.length, setup: song.setup,
      start: song.start, stop: song.stop });
    assert.equal(exported.type, "export.done", JSON.stringify(exported));
    assert.ok(Date.now() - started < 10_000, `${name}: the export took ${Date.now() - started} ms`);
  }
});
