// Two songs played one after the other in one helper: the second sounds as its own export does,
// from its first frame, whatever the first left behind.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { engine, frames } from "./support/page_client.mjs";
import { exportSong, makeProject, openFolder, startPage } from "./support/project_folder.mjs";

const RATE = 48000;
const OSC_SYNTH = 1;
const FILTER = 6;
const CUTOFF = 1;

/**
 * A synth through a filter set at 200 Hz, whose cutoff a lane moves from there to 4 kHz over two
 * bars at 120 beats a minute, playing a note on every beat.
 */
function song(epoch) {
  const notes = Array.from({ length: 8 }, (_, beat) => ({ start: beat * 960, length: 900, pitch: 48 }));
  return frames(epoch, [
    engine.reset(epoch),
    engine.setTransport(120),
    engine.addTrack(0),
    engine.insertDevice(0, 0, OSC_SYNTH),
    engine.insertDevice(0, 1, FILTER, [[CUTOFF, 200]]),
    engine.setMidiClip(0, 7680, notes),
    engine.setTrackPlacements(0, [{ id: 1, clip: 0, start: 0, length: 7680 }]),
    engine.deviceLane(1, 0, 1, CUTOFF, [{ tick: 0, value: 200, shape: 1 }, { tick: 7680, value: 4000 }]),
  ]);
}

/** The left channel of a 32-bit float WAV file. */
function leftOf(file) {
  const bytes = fs.readFileSync(file);
  const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
  return samples.filter((_, i) => i % 2 === 0);
}

/**
 * The first frame heard after at least `gap` silent frames from `from` on; the start of the
 * samples counts as silence.
 */
function onset(samples, from = 0, gap = 4800) {
  let quiet = from === 0 ? gap : 0;
  for (let i = from; i < samples.length; i++) {
    if (Math.abs(samples[i]) > 1e-4 && quiet >= gap) return i;
    quiet = Math.abs(samples[i]) > 1e-4 ? 0 : quiet + 1;
  }
  return -1;
}

/** The largest difference over `frames` frames from each onset, at the best of a few frames' offsets. */
function largestDifference(heard, at, expected, start, frames) {
  let best = Infinity;
  for (let shift = -2; shift <= 2; shift++) {
    let largest = 0;
    for (let i = 0; i < frames; i++) {
      largest = Math.max(largest, Math.abs(heard[at + shift + i] - expected[start + i]));
    }
    best = Math.min(best, largest);
  }
  return best;
}

test("a song played after another sounds as its own export from its first frame", async () => {
  const project = makeProject();
  const page = await startPage({ remembered: [project.folder] });
  try {
    const { link, hello, sound } = page;
    assert.equal((await openFolder(link, project)).status, "open");
    const first = (hello.epoch + 1) % 65536;
    const second = (first + 1) % 65536;

    const recording = sound.record();
    // The first song stops a bar in, where the second one's cutoff would stand at 900 Hz.
    link.sendBinary(song(first));
    await sleep(300);
    link.sendBinary(frames(first, [engine.play()]));
    await sleep(2000);
    link.sendBinary(frames(first, [engine.stopPlaying()]));
    await sleep(500);
    link.sendBinary(song(second));
    await sleep(500);
    link.sendBinary(frames(second, [engine.play()]));
    await sleep(1000);
    const heard = (await recording.stop()).left;

    const done = await exportSong(link, {
      id: 1, name: "second", sample_rate: RATE, bits: 32, body_frames: RATE,
      setup: song(1).toString("base64"),
      start: frames(1, [engine.play()]).toString("base64"),
      stop: frames(1, [engine.stopPlaying()]).toString("base64"),
    });
    assert.equal(done.type, "export.done", JSON.stringify(done));
    const exported = leftOf(path.join(project.folder, done.path));

    // The second song is the sound that follows the first song's end and the silence after it.
    const firstStart = onset(heard);
    assert.ok(firstStart >= 0, "the first song is not heard");
    const secondStart = onset(heard, firstStart + RATE);
    assert.ok(secondStart >= 0, "the second song is not heard");
    const exportStart = onset(exported);
    const tenth = RATE / 10;
    assert.ok(secondStart + tenth + 2 < heard.length, "the recording ends too soon");
    const difference = largestDifference(heard, secondStart, exported, exportStart, tenth);
    // What is left comes of the lanes' grid of 64 samples, which the helper and its export meet
    // at other frames.
    assert.ok(difference < 1e-3, `the second song differs from its export by ${difference}`);
  } finally {
    await page.stop();
  }
});
