// Decoding as an import does, over one table of formats made at test time with the ffmpeg
// command: lossless formats give back the source's samples exactly, lossy ones keep its length
// and timing, and what is not audio is refused.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { ffmpeg, readPcm16, writeTwoTones } from "./support/audio_files.mjs";
import { built, nativePath, temporaryFolder, User } from "./support/program.mjs";

const folder = temporaryFolder();
const user = new User();
const RATE = 44_100;
const FRAMES = 66_150;

const source = path.join(folder, "source.wav");
writeTwoTones(source, RATE);
const sourceSamples = () => readPcm16(source, FRAMES * 2);

async function decode(file) {
  const output = path.join(folder, `${path.basename(file)}.f32`);
  const { code, stdout } = await user.run([nativePath(file), nativePath(output)], {
    program: built("tests/decode_audio"),
  });
  assert.equal(code, 0);
  const result = JSON.parse(stdout);
  if (fs.existsSync(output)) {
    const bytes = fs.readFileSync(output);
    result.samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    fs.rmSync(output);
  }
  return result;
}

const LOSSLESS = [
  ["WAV 16-bit", "wav", ["-c:a", "pcm_s16le"]],
  ["WAV 24-bit", "wav", ["-c:a", "pcm_s24le"]],
  ["WAV float", "wav", ["-c:a", "pcm_f32le"]],
  ["AIFF", "aiff", ["-c:a", "pcm_s16be"]],
  ["FLAC", "flac", ["-c:a", "flac"]],
  ["ALAC in CAF", "caf", ["-c:a", "alac"]],
  ["ALAC in M4A", "m4a", ["-c:a", "alac"]],
];

for (const [name, extension, codec] of LOSSLESS) {
  test(`${name} decodes to the source's samples`, async () => {
    const file = path.join(folder, `lossless-${codec[1]}.${extension}`);
    ffmpeg("-i", source, ...codec, file);
    const result = await decode(file);
    assert.deepEqual([result.sample_rate, result.channels, result.frames], [RATE, 2, FRAMES]);
    assert.deepEqual(result.samples, sourceSamples());
  });
}

// The encoder's delay and the padding that a file declares are gone, so a loop stays in time.
const LOSSY = [
  ["MP3", "mp3", ["-c:a", "libmp3lame", "-b:a", "192k"], RATE],
  ["AAC in M4A", "m4a", ["-c:a", "aac", "-b:a", "192k"], RATE],
  ["Vorbis in Ogg", "ogg", ["-c:a", "libvorbis", "-q:a", "6"], RATE],
  ["Opus in Ogg", "opus", ["-c:a", "libopus", "-b:a", "160k"], 48_000],
  ["Opus in WebM", "webm", ["-c:a", "libopus", "-b:a", "160k"], 48_000],
];

for (const [name, extension, codec, rate] of LOSSY) {
  test(`${name} keeps the source's length and timing`, async () => {
    const file = path.join(folder, `lossy-${codec[1]}.${extension}`);
    ffmpeg("-i", source, ...codec, file);
    const result = await decode(file);
    assert.deepEqual([result.sample_rate, result.channels], [rate, 2]);
    assert.equal(result.frames, (FRAMES * rate) / RATE);
    if (rate !== RATE) return;

    // Late or early by even a few samples, a 440 Hz tone leaves a large difference.
    const expected = sourceSamples();
    let error = 0;
    let power = 0;
    for (let i = 4096; i < expected.length - 4096; i++) {
      error += (result.samples[i] - expected[i]) ** 2;
      power += expected[i] ** 2;
    }
    assert.ok(error / power < 0.01, `relative error ${error / power}`);
  });
}

/** What ffmpeg itself decodes of the file, as interleaved f32 samples. */
function ffmpegDecode(file, channels) {
  const bytes = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-ac", String(channels), "-f",
    "f32le", "-"], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function assertDecodesAsFfmpeg(file, result) {
  const expected = ffmpegDecode(file, result.channels);
  assert.equal(result.frames, expected.length / result.channels, `${file}: frames`);
  let differing = 0;
  for (let i = 0; i < expected.length; i++) differing += result.samples[i] === expected[i] ? 0 : 1;
  assert.equal(differing, 0, `${file}: samples that differ`);
}

// A plucked tone on each side, whose attacks make the encoder switch between short and long blocks,
// often where a page begins.
const plucks = (rate) => ["-f", "lavfi", "-i",
  `aevalsrc=0.3*sin(2*PI*220*t)*exp(-30*mod(t\\,0.3))|0.3*sin(2*PI*330*t)*exp(-30*mod(t\\,0.3)):s=${rate}:d=4`];
const VORBIS = [
  ["oggenc", 22_050, -1], ["oggenc", 44_100, 3], ["oggenc", 48_000, 10],
  ["ffmpeg", 22_050, 6], ["ffmpeg", 44_100, 0], ["ffmpeg", 48_000, 6],
];

test("Vorbis decodes frame for frame as ffmpeg decodes it, wherever its block size changes", async () => {
  const files = VORBIS.map(([encoder, rate, quality]) => {
    const file = path.join(folder, `plucks-${encoder}-${rate}-${quality}.ogg`);
    if (encoder === "oggenc") {
      const wav = path.join(folder, `plucks-${rate}.wav`);
      ffmpeg(...plucks(rate), "-c:a", "pcm_s16le", wav);
      execFileSync("oggenc", ["-Q", "-q", String(quality), "-o", file, wav]);
    } else {
      ffmpeg(...plucks(rate), "-c:a", "libvorbis", "-q:a", String(quality), file);
    }
    return file;
  });
  // Sounds as users have them: the desktop's sound theme, where the test machine has it.
  const theme = "/usr/share/sounds/freedesktop/stereo";
  if (fs.existsSync(theme)) {
    for (const name of fs.readdirSync(theme).sort()) {
      files.push(path.join(theme, name));
      // Matroska stamps each packet with the encoder's estimate of where it starts.
      const remuxed = path.join(folder, `${name}.mka`);
      ffmpeg("-i", path.join(theme, name), "-c:a", "libvorbis", remuxed);
      files.push(remuxed);
    }
  }
  for (const file of files) {
    const result = await decode(file);
    assert.ok(result.frames > 0, `${file}: ${JSON.stringify(result)}`);
    assertDecodesAsFfmpeg(file, result);
  }
});

/**
 * An extensible WAV of mono integer samples, each `valid` bits wide in a container of `width`
 * bits, with its value in the top bits, as converters and drivers write them.
 */
function extensibleWav(values, width, valid) {
  const bytes = width / 8;
  const format = Buffer.alloc(40);
  format.writeUInt16LE(0xfffe, 0);
  format.writeUInt16LE(1, 2);
  format.writeUInt32LE(48_000, 4);
  format.writeUInt32LE(48_000 * bytes, 8);
  format.writeUInt16LE(bytes, 12);
  format.writeUInt16LE(width, 14);
  format.writeUInt16LE(22, 16);
  format.writeUInt16LE(valid, 18);
  format.writeUInt32LE(4, 20);
  // KSDATAFORMAT_SUBTYPE_PCM
  Buffer.from("0100000000001000800000aa00389b71", "hex").copy(format, 24);
  const data = Buffer.alloc(values.length * bytes);
  values.forEach((value, i) => data.writeIntLE(value * 2 ** (width - valid), i * bytes, bytes));
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, "latin1");
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const body = Buffer.concat([Buffer.from("WAVE"), chunk("fmt ", format), chunk("data", data)]);
  return Buffer.concat([chunk("RIFF", body).subarray(0, 8), body]);
}

test("an extensible WAV whose samples fill part of their containers decodes as integers", async () => {
  // [container bits, valid bits]
  const cases = [[32, 24], [24, 20], [16, 16], [24, 24], [32, 32]];
  for (const [width, valid] of cases) {
    const full = 2 ** (valid - 1);
    const values = [0, 1, -1, full - 1, -full, full / 2, -full / 4];
    const file = path.join(folder, `extensible-${valid}-in-${width}.wav`);
    fs.writeFileSync(file, extensibleWav(values, width, valid));
    const result = await decode(file);
    assert.deepEqual([result.sample_rate, result.channels, result.frames], [48_000, 1, values.length],
      `${valid} in ${width}: ${JSON.stringify(result)}`);
    assert.deepEqual(Array.from(result.samples), values.map((value) => Math.fround(value / full)),
      `${valid} in ${width}`);
  }
});

test("what is not audio is refused without opening anything else", async () => {
  const garbage = path.join(folder, "garbage.wav");
  fs.writeFileSync(garbage, "not audio at all, just text in a file".repeat(50));
  assert.equal((await decode(garbage)).code, "import.unsupported_format");

  // A playlist posing as audio names a file that must never be read.
  const secret = path.join(folder, "secret.wav");
  fs.copyFileSync(source, secret);
  const playlist = path.join(folder, "playlist.mp3");
  fs.writeFileSync(playlist,
    `#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n${nativePath(secret)}\n#EXT-X-ENDLIST\n`);
  assert.equal((await decode(playlist)).code, "import.unsupported_format");

  const silent = path.join(folder, "video.mkv");
  ffmpeg("-f", "lavfi", "-i", "color=size=32x32:duration=0.2", "-c:v", "ffv1", silent);
  const video = await decode(silent);
  assert.equal(video.code, "import.unsupported_format");
  assert.equal(video.message, "the file holds no audio");
});

test("non-finite samples become silence", async () => {
  const file = path.join(folder, "nan.wav");
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + 16, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(48_000, 24);
  header.writeUInt32LE(192_000, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(32, 34);
  header.write("data", 36);
  header.writeUInt32LE(16, 40);
  const samples = Buffer.from(new Float32Array([0.5, NaN, Infinity, -0.25]).buffer);
  fs.writeFileSync(file, Buffer.concat([header, samples]));
  const result = await decode(file);
  assert.deepEqual(Array.from(result.samples), [0.5, 0, 0, -0.25]);
});
