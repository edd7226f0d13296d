// Live playing as a keyboard player meets it: a keyboard pulled out and plugged in again while a
// note is held, taps shorter than an audio block, and a page streaming large edits while the keys
// play. On Linux the keyboard is a JACK client of the tests' own that can drop its port and make
// it again; under Wine it is the test's winmm.dll, whose inputs come and go as a file says.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { BUILD, nativePath, ON_WINDOWS, temporaryFolder, waitFor } from "./support/program.mjs";
import {
  ALL_NOTES_OFF, hold, JackKeyboard, midiMessage, playingPage, select, selection, SILENT, voices, windowLevels,
} from "./support/live_keys.mjs";
import { withMidiDouble } from "./support/midi_double.mjs";
import { frames, readStatus } from "./support/page_client.mjs";

/** How many separate sounds the left channel holds: runs of 10 ms windows above -40 dBFS. */
function sounds(left, rate) {
  const window = Math.round(rate / 100);
  let count = 0;
  let sounding = false;
  for (let start = 0; start + window <= left.length; start += window) {
    let sum = 0;
    for (let i = start; i < start + window; i++) sum += left[i] * left[i];
    const loud = Math.sqrt(sum / window) > 0.01;
    if (loud && !sounding) count++;
    sounding = loud;
  }
  return count;
}

/** When each release of all notes reached the page. */
function releaseTimes(link) {
  const times = [];
  link.socket.on("message", (data, isBinary) => {
    const message = isBinary ? null : JSON.parse(data.toString());
    if (message?.type === "midi.message" && message.data[0] === 0xb0) times.push(Date.now());
  });
  return times;
}

test("a note held through an unplug is released at once, and the keyboard plays again once selected", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link } = await playingPage(t, { env: keyboard.env });
  const releases = releaseTimes(link);
  for (const gapMs of [30, 200, 600]) {
    await hold(link, () => keyboard.do("on 60 100"));
    const unplugged = Date.now();
    await keyboard.do("unplug");
    await sleep(gapMs);
    await keyboard.do("plug");
    const released = await midiMessage(link, (m) => m.data[0] === 0xb0);
    const releasedMs = releases.at(-1) - unplugged;
    assert.deepEqual(released, { type: "midi.message", data: ALL_NOTES_OFF, played: false });
    await selection(link, null);
    await waitFor("the released voice to end", () => voices(link) === 0, 3000);
    t.diagnostic(`gap ${gapMs} ms: released ${releasedMs} ms after the unplug`);
    assert.ok(releasedMs < 250, `released only after ${releasedMs} ms`);

    await select(link, /keys/);
    await hold(link, () => keyboard.do("on 62 100"));
    await keyboard.do("off 62");
    assert.equal((await midiMessage(link, (m) => (m.data[0] & 0xf0) === 0x80)).played, true);
    await waitFor("silence", () => voices(link) === 0, 3000);
  }
});

test("ten taps of 1 ms are all heard", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link, recording } = await playingPage(t, { env: keyboard.env, record: true });
  await sleep(300);
  for (let tap = 0; tap < 10; tap++) {
    await keyboard.do("tap 60 1");
    // The synth's release is 0.3 s: the taps stay apart.
    await sleep(450);
  }
  // On a slow build the last tap's messages may still be on their way to the page.
  const played = () => link.messages.filter((m) => m.json?.type === "midi.message" && m.json.played);
  for (let waited = 0; played().length < 20 && waited < 5000; waited += 50) await sleep(50);
  assert.equal(played().length, 20, "every note-on and note-off was played");
  const { left, rate } = await recording.stop();
  const heard = sounds(left, rate);
  t.diagnostic(`${heard} of 10 taps heard`);
  assert.equal(heard, 10);
});

// A sanitized build decodes and applies the edits far slower than real time, so its keys would wait
// behind them for minutes: the cycles are counted on the optimised build.
test("the keys never hold up JACK's cycle while the page streams large edits", {
  skip: ON_WINDOWS || (BUILD !== "linux" && "the cycles are counted on the optimised build"),
}, async (t) => {
  // A long cycle, so that a busy machine's scheduling alone does not make one late.
  const keyboard = await JackKeyboard.start(t, { periodFrames: 1024 });
  const { link, epoch } = await playingPage(t, { env: keyboard.env });
  // A clip of 600,000 notes: 12.6 MB that the engine reads and schedules under its lock.
  const notes = 600_000;
  const payload = Buffer.alloc(41 + 21 * notes);
  payload.writeUInt32LE(1, 0);
  payload.writeBigInt64LE(BigInt(notes * 10), 4);
  payload.writeUInt32LE(0, 29);
  payload.writeUInt32LE(notes, 33);
  payload.writeUInt32LE(notes, 37);
  for (let i = 0; i < notes; i++) {
    const at = 41 + 21 * i;
    payload.writeBigInt64LE(BigInt(i * 10), at);
    payload.writeBigInt64LE(5n, at + 8);
    payload.writeUInt8(i % 128, at + 16);
    payload.writeUInt8(100, at + 17);
    payload.writeUInt8(100, at + 19);
    payload.writeUInt8(1, at + 20);
  }
  const edit = frames(epoch, [{ kind: 30, payload }]);
  const before = keyboard.lateCycles.length;
  let streaming = true;
  const stream = (async () => {
    while (streaming) {
      link.sendBinary(edit);
      await sleep(500);
    }
  })();
  for (let note = 0; note < 40; note++) {
    await keyboard.do(`on ${40 + note} 100`);
    await sleep(60);
    await keyboard.do(`off ${40 + note}`);
    await sleep(60);
  }
  streaming = false;
  await stream;
  const played = await waitFor("every note", () => {
    const messages = link.messages.filter((m) => m.json?.type === "midi.message");
    return messages.length >= 80 && messages;
  }, 60_000);
  assert.ok(played.every((m) => m.json.played), "every note was played");
  assert.equal(link.messages.filter((m) => m.json?.type === "stream_refused").length, 0);
  const lines = keyboard.lateCycles.slice(before);
  const late = lines.length;
  if (late) t.diagnostic(lines.join(" / "));
  t.diagnostic(`JACK reported ${late} late cycles`);
  assert.equal(late, 0);
});

/**
 * A burst of quiet short notes, every one ended in the JACK cycle it starts in; a loud key struck
 * 0.2 s after it and held for 0.6 s; then silence. Measured on the recording from the burst's own
 * onset against when the keyboard really sent the burst and the key (a loaded machine may run the
 * keyboard late): when the loud key is heard, and whether anything still sounds 2 s after its
 * note-off. The key is told from the burst by its level: a voice of velocity 127 is near 0.1,
 * up to 16 voices of velocity 1 stay far below LOUD, and the test checks that they do.
 */
const LOUD = 0.03;

// A sanitized build works through the 40,000 messages of the larger burst slower than real time, so
// a key struck after it waits behind them: that burst is timed on the optimised build.
for (const count of [2000, 20_000]) {
  test(`a key struck after a burst of ${count} short notes sounds at once, and nothing outlives them`, {
    skip: ON_WINDOWS || (count > 2000 && BUILD !== "linux" && "the larger burst is timed on the optimised build"),
  }, async (t) => {
    const keyboard = await JackKeyboard.start(t);
    const { link, recording } = await playingPage(t, { env: keyboard.env, record: true });
    await sleep(300);
    const burst = Date.now();
    const burstLine = await keyboard.do(`burst ${count} 1`);
    await sleep(Math.max(0, burst + 200 - Date.now()));
    const keyLine = await keyboard.do("on 100 127");
    await sleep(600);
    const releaseLine = await keyboard.do("off 100");
    await sleep(2500);
    const levels = windowLevels(await recording.stop());
    const sent = await keyboard.sent();

    const onset = levels.findIndex((level) => level > SILENT);
    assert.ok(onset >= 0, "the burst was heard");
    const loud = levels.findIndex((level) => level > LOUD);
    assert.ok(loud >= 0, "the struck key was heard");
    // The burst's own onset is where the time is measured from.
    assert.ok(loud > onset, "the burst was heard before the key");
    const burstLoudest = Math.max(0, ...levels.slice(onset, loud));
    assert.ok(burstLoudest < LOUD / 4, `the burst sounded at ${burstLoudest}, as loud as a key`);
    const struckAfter = sent[keyLine] - sent[burstLine];
    const lateSeconds = (loud - onset) / 100 - struckAfter;
    t.diagnostic(`${count} notes: the key, struck ${struckAfter.toFixed(3)} s after the burst, sounded ${lateSeconds.toFixed(3)} s late`);
    assert.ok(lateSeconds < 0.3, `the struck key sounded ${lateSeconds} s late`);

    const quietFrom = onset + Math.ceil((sent[releaseLine] - sent[burstLine] + 2) * 100);
    const after = levels.slice(quietFrom);
    const loudest = Math.max(0, ...after);
    const reports = link.binaries();
    const dropped = reports.length ? readStatus(reports.at(-1).binary).liveEventsDropped : 0;
    t.diagnostic(`loudest 10 ms from 2 s after the last note-off: ${loudest.toExponential(2)}; ${dropped} live events dropped`);
    assert.ok(after.length >= 20, "the recording reaches past the 2 s");
    assert.ok(loudest < SILENT, `something still sounded at ${loudest}`);
    assert.equal(voices(link), 0);
  });
}

/**
 * Until the helper has handed on every message that reached it: the page hears no new
 * "midi.message" for half a second. A loaded machine, or a sanitized build, may take seconds to
 * work through a burst; the time is measured from there, not from when the keyboard sent it.
 */
async function inputWorkedThrough(link) {
  const count = () => link.messages.filter((m) => m.json?.type === "midi.message").length;
  let seen = -1;
  let since = Date.now();
  await waitFor("the helper to work through the keys", () => {
    const now = count();
    if (now !== seen) [seen, since] = [now, Date.now()];
    return Date.now() - since >= 500;
  }, 60_000);
  return seen;
}

// Keys still held, and taps whose note-offs the engine may have lost though the note table saw
// them: the keyboard's release of all notes must end both.
test("a release of all notes right after a flood of short and held notes silences every note", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link, recording } = await playingPage(t, { env: keyboard.env, record: true });
  await sleep(300);
  await keyboard.do("burst 20000 1");
  await keyboard.do("flood 2000 1");
  const released = Date.now();
  await keyboard.do("cc 123");
  const handed = await inputWorkedThrough(link);
  const workedThrough = (Date.now() - released - 500) / 1000;
  // Every voice has ended by the status report; then a second more of the recording.
  await waitFor("every voice to end", () => voices(link) === 0, 10_000).catch(() => {});
  await sleep(1000);
  const levels = windowLevels(await recording.stop());
  assert.ok(levels.some((level) => level > SILENT), "the flood was heard");
  const loudest = Math.max(0, ...levels.slice(-50));
  t.diagnostic(`${handed} messages handed on, the last about ${workedThrough.toFixed(2)} s after the release was sent; ` +
    `loudest 10 ms of the last half second: ${loudest.toExponential(2)}`);
  assert.ok(loudest < SILENT, `something still sounded at ${loudest}`);
  assert.equal(voices(link), 0);
});

/**
 * Under Wine: the test's winmm.dll lists the inputs of a file, one a line: device interface name,
 * product name, the messages it plays, and a plug count that, when it changes while the input is
 * open, unplugs and plugs it in again.
 */
class DoubleInputs {
  file = path.join(temporaryFolder(), "inputs.txt");

  write(inputs) {
    fs.writeFileSync(this.file, inputs.map((i) => [i.id, i.name, i.messages.join(","), i.plugged ?? 0].join("\t") + "\n").join(""));
  }
}

test("an input that WinMM closes is closed at once, its note released", { skip: !ON_WINDOWS }, async (t) => {
  const inputs = new DoubleInputs();
  const keys = { id: "\\\\?\\USB#VID_1234&PID_0001#keys#{6994ad04-93ef-11d0-a3cc-00a0c9223196}", name: "Norva keys", messages: ["903c40"] };
  inputs.write([keys]);
  const { programs, env } = withMidiDouble(["bin/norva-helper"], []);
  const { link } = await playingPage(t, {
    env: { ...env, NORVA_MIDI_DOUBLE_INPUTS: nativePath(inputs.file) }, program: programs["bin/norva-helper"],
  });
  await hold(link, async () => {});
  const unplugged = Date.now();
  inputs.write([{ ...keys, plugged: 1 }]);
  const released = await midiMessage(link, (m) => m.data[0] === 0xb0, 3000);
  t.diagnostic(`released ${Date.now() - unplugged} ms after the unplug`);
  assert.deepEqual(released, { type: "midi.message", data: ALL_NOTES_OFF, played: false });
  await selection(link, null);
  await waitFor("the released voice to end", () => voices(link) === 0, 3000);
  // Selected again, it plays.
  await select(link, /keys/);
  await hold(link, async () => {});
});

test("two inputs of one product name keep their ids when their order changes", { skip: !ON_WINDOWS }, async (t) => {
  const inputs = new DoubleInputs();
  const guid = "{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
  const left = { id: `\\\\?\\USB#VID_1234&PID_0001#left#${guid}`, name: "Norva keys", messages: ["903c40", "803c00"] };
  const right = { id: `\\\\?\\USB#VID_1234&PID_0001#right#${guid}`, name: "Norva keys", messages: ["903e40", "803e00"] };
  inputs.write([left, right]);
  const { programs, env } = withMidiDouble(["bin/norva-helper"], []);
  const { link, input } = await playingPage(t, {
    env: { ...env, NORVA_MIDI_DOUBLE_INPUTS: nativePath(inputs.file) }, program: programs["bin/norva-helper"],
  });
  assert.equal(input.id, left.id);
  link.send({ type: "midi.list_inputs" });
  assert.deepEqual((await link.json("midi.inputs")).inputs, [{ id: left.id, name: "Norva keys" }, { id: right.id, name: "Norva keys" }]);

  // The right one, then the same after the two swapped places: its own notes come each time.
  for (const order of [[left, right], [right, left]]) {
    inputs.write(order);
    link.send({ type: "midi.select_input", id: right.id });
    await selection(link, right.id);
    // What the input played before its selection has passed by then.
    await sleep(400);
    link.messages = link.messages.filter((m) => m.json?.type !== "midi.message");
    const note = await midiMessage(link, (m) => m.data[0] === 0x90);
    assert.equal(note.data[1], 0x3e);
  }
  link.send({ type: "midi.list_inputs" });
  const listed = (await link.json("midi.inputs")).inputs;
  assert.deepEqual(listed.map((i) => i.id), [right.id, left.id]);
});
