// A keyboard played while a song plays: clip notes on the routed track and another one, floods
// from a MIDI loop while the page reads, a pad struck twice in a block, a take recorded during a
// flood, and the helper's own JACK client ended from outside. The keyboard is a JACK client of the
// tests' own, on Linux.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import { built, ON_WINDOWS, waitFor } from "./support/program.mjs";
import { engine, frames, readStatus } from "./support/page_client.mjs";
import {
  hold, JackKeyboard, midiMessage, OSC_SYNTH, playingPage, select, selection, voices,
} from "./support/live_keys.mjs";

const run = promisify(execFile);
const BAR = 4 * 960;
const CLIP_PITCH = { routed: 45, other: 52 };  // 110 Hz and 164.8 Hz
const KEY = 75;  // 622.3 Hz

const frequency = (pitch) => 440 * 2 ** ((pitch - 69) / 12);

/** A long clip note on track 0, which the keyboard plays, and one on track 1, both playing. */
function song() {
  const clipNote = (clip, track, pitch) => [
    engine.setMidiClip(clip, 64 * BAR, [{ start: 0, length: 64 * BAR, pitch, velocity: 100 }]),
    engine.setTrackPlacements(track, [{ id: clip, clip, start: 0, length: 64 * BAR }]),
  ];
  return [
    engine.addTrack(1), engine.insertDevice(1, 0, OSC_SYNTH),
    ...clipNote(1, 0, CLIP_PITCH.routed), ...clipNote(2, 1, CLIP_PITCH.other), engine.play(0),
  ];
}

/** The amplitude of one frequency in `seconds` of the left channel from `from` seconds on. */
function toneLevel({ left, rate }, hz, from, seconds = 0.2) {
  const start = Math.round(from * rate);
  const count = Math.round(seconds * rate);
  let re = 0;
  let im = 0;
  for (let i = 0; i < count && start + i < left.length; i++) {
    const phase = (2 * Math.PI * hz * (start + i)) / rate;
    re += left[start + i] * Math.cos(phase);
    im += left[start + i] * Math.sin(phase);
  }
  return (2 * Math.hypot(re, im)) / count;
}

/** When the recording first holds the key's tone, in seconds, searching from `from`. */
function toneStart(recording, hz, from, threshold) {
  for (let at = from; at < recording.left.length / recording.rate - 0.05; at += 0.01) {
    if (toneLevel(recording, hz, at, 0.05) > threshold) return at;
  }
  return NaN;
}

for (const [release, act] of [
  ["controller 123", (keyboard) => keyboard.do("cc 123")],
  ["controller 120", (keyboard) => keyboard.do("cc 120")],
  ["selecting no input", (keyboard, link) => link.send({ type: "midi.select_input", id: null })],
]) {
  test(`${release} ends the keyboard's note and leaves the song's notes on every track sounding`, { skip: ON_WINDOWS }, async (t) => {
    const keyboard = await JackKeyboard.start(t);
    const { link, sound } = await playingPage(t, { env: keyboard.env, song: song() });
    await waitFor("the song's two notes", () => voices(link) === 2, 5000);
    const recording = sound.record();
    await sleep(500);
    const started = Date.now();
    await hold(link, () => keyboard.do(`on ${KEY} 100`));
    await waitFor("the key beside the song", () => voices(link) === 3, 5000);
    await sleep(300);
    const released = Date.now();
    await act(keyboard, link);
    if (release === "selecting no input") await selection(link, null);
    await sleep(1000);
    const heard = await recording.stop();
    const keyAt = toneStart(heard, frequency(KEY), 0.2, 0.005);
    assert.ok(keyAt > 0, "the key was heard");
    const releaseAt = keyAt + (released - started) / 1000;
    const level = (pitch, at) => toneLevel(heard, frequency(pitch), at);
    const before = { routed: level(CLIP_PITCH.routed, keyAt - 0.3), other: level(CLIP_PITCH.other, keyAt - 0.3) };
    const after = { routed: level(CLIP_PITCH.routed, releaseAt + 0.5), other: level(CLIP_PITCH.other, releaseAt + 0.5) };
    const keyAfter = level(KEY, releaseAt + 0.5);
    t.diagnostic(`song's note on the routed track ${before.routed.toFixed(3)} before the key, ${after.routed.toFixed(3)} 0.5 s after the release; ` +
      `on the other ${before.other.toFixed(3)}, then ${after.other.toFixed(3)}; the key ${keyAfter.toFixed(4)} then; ${voices(link)} voices`);
    assert.ok(before.routed > 0.01 && before.other > 0.01, "both clip notes sounded");
    assert.ok(Math.abs(after.routed / before.routed - 1) < 0.2, "the routed track's clip note sounds on");
    assert.ok(Math.abs(after.other / before.other - 1) < 0.2, "the other track's clip note sounds on");
    assert.ok(keyAfter < before.routed / 20, `the key still sounded at ${keyAfter}`);
    assert.equal(voices(link), 2);
  });
}

/** The status reports the page has taken so far. */
const reportCount = (link) => link.messages.filter((m) => m.binary).length;

// Five bursts of 15,000 short notes back to back, as a MIDI loop between programs makes, while the
// page reads everything: 150,000 messages in about a third of a second.
test("floods back to back leave the page's session, its status and the keyboard working", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link, helper } = await playingPage(t, { env: keyboard.env, song: song() });
  await waitFor("the song's two notes", () => voices(link) === 2, 5000);
  let taken = 0;
  link.socket.on("message", (data, isBinary) => {
    if (!isBinary && data.toString().startsWith('{"type":"midi.message"')) taken++;
  });
  for (let flood = 0; flood < 5; flood++) await keyboard.do("burst 15000 1");
  // The page goes on reading until the helper has handed on what it kept.
  let seen = -1;
  await waitFor("the reports to end", async () => {
    const now = taken;
    await sleep(500);
    return now === seen || ((seen = now), false);
  }, 60_000);
  const closed = link.closed !== null;
  const leftOut = [...helper.log.matchAll(/left out (\d+) reports of MIDI messages/g)].reduce((sum, m) => sum + Number(m[1]), 0);
  t.diagnostic(`the page took ${taken} of 150,000 reports; the helper left out ${leftOut}; link ${closed ? "closed" : "open"}`);
  assert.equal(closed, false, "the page's session was closed");
  assert.doesNotMatch(helper.log, /closed a link whose peer does not read/);
  assert.ok(taken > 0 && taken + leftOut <= 150_000, "no report was sent twice or counted without being left out");

  const reports = reportCount(link);
  await sleep(500);
  assert.ok(reportCount(link) > reports + 5, "status reports go on");
  link.messages = link.messages.filter((m) => m.json?.type !== "midi.message");
  await hold(link, () => keyboard.do(`on ${KEY} 100`));
  await keyboard.do(`off ${KEY}`);
  assert.equal((await midiMessage(link, (m) => m.data[0] === 0x80 && m.data[1] === KEY)).played, true);
});

// A pad struck twice within one cycle of the keyboard, the second strike held: it sounds at its own
// velocity, not at the first one's, at JACK cycles of several lengths. A single strike held at each
// velocity is what it is measured against.
for (const periodFrames of [64, 256, 1024]) {
  test(`both strikes of a key in one cycle of ${periodFrames} frames sound, each at its velocity`, { skip: ON_WINDOWS }, async (t) => {
    const keyboard = await JackKeyboard.start(t, { periodFrames });
    const { link, sound } = await playingPage(t, { env: keyboard.env });
    const recording = sound.record();
    await sleep(300);
    const pattern = [["on", 30], ["strikes", 120, 30], ["on", 120], ["strikes", 30, 120]];
    for (const [command, first, second] of pattern) {
      await keyboard.do(command === "on" ? `on ${KEY} ${first}` : `strikes ${KEY} ${first} ${second}`);
      await sleep(500);
      await keyboard.do(`off ${KEY}`);
      await sleep(1000);
    }
    const heard = await recording.stop();
    const held = [];
    let from = 0.2;
    for (let i = 0; i < pattern.length; i++) {
      const at = toneStart(heard, frequency(KEY), from, 0.002);
      assert.ok(at > 0, `sound ${i + 1} was heard`);
      held.push(toneLevel(heard, frequency(KEY), at + 0.15));
      from = at + 1.2;
    }
    const [quiet, quietAfterLoud, loud, loudAfterQuiet] = held;
    t.diagnostic(`held at 30: ${quiet.toFixed(4)}, after a strike at 120: ${quietAfterLoud.toFixed(4)}; ` +
      `held at 120: ${loud.toFixed(4)}, after a strike at 30: ${loudAfterQuiet.toFixed(4)}`);
    assert.ok(Math.abs(loudAfterQuiet / loud - 1) < 0.15, "the second strike at 120 sounds at 120");
    assert.ok(Math.abs(quietAfterLoud / quiet - 1) < 0.15, "the second strike at 30 sounds at 30");
  });
}

// A take recorded while a flood from a loop comes in: every note the take holds reaches the page or
// is counted in the take's losses, and the key held through the flood reaches the page.
test("a take recorded during a flood counts every note the page did not get as lost", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link, epoch } = await playingPage(t, { env: keyboard.env });
  link.sendBinary(frames(epoch, [engine.setTrackArm(0, true), engine.setRecording(true), engine.play(0)]));
  const notes = new Map();
  let last = null;
  link.socket.on("message", (data, isBinary) => {
    if (!isBinary) return;
    const report = readStatus(Buffer.from(data));
    if (report.take.number !== 1) return;
    last = report.take;
    for (const note of report.recordedNotes) notes.set(note.index, note);
  });
  await waitFor("the take", () => last?.active, 5000);
  await keyboard.do("on 100 127");
  await sleep(200);
  await keyboard.do("flood 15000 1");
  await sleep(1000);
  await keyboard.do("off 100");
  await sleep(300);
  link.sendBinary(frames(epoch, [engine.stopPlaying()]));
  await waitFor("the take to end", () => last && !last.active, 10_000);
  // The page catches up with the reports of the flood, then with the take's last notes.
  await waitFor("the take's last notes", () => notes.size + last.lost >= last.written, 30_000).catch(() => {});
  const held = [...notes.values()].filter((note) => note.pitch === 100);
  t.diagnostic(`the take holds ${last.written} notes; the page got ${notes.size}; take_lost ${last.lost}; the held key's note ${held.length ? "reached" : "did not reach"} the page`);
  assert.ok(last.written > 10_000);
  assert.equal(notes.size + last.lost, last.written, "every note reached the page or counts as lost");
  assert.equal(held.length, 1, "the held key's note reached the page");
});

/**
 * Ends the helper's JACK client that reads the keyboard as the server ends a client that it lost:
 * the client's request socket is shut down, through a copy of the helper's descriptor, and the
 * server drops the client, its port and its connections; the helper runs on meanwhile. Each JACK client of the helper has one
 * request socket to the server, made just before its notification socket, which is named after
 * the client.
 */
async function endInputClient(helperPid, jackPid) {
  const sockets = (await run("ss", ["-xpan"])).stdout.split("\n").map((line) => {
    const found = /^u_str\s+\S+\s+\d+\s+\d+\s+(.*?)\s+(\d+)\s+\S+\s+(\d+)\s+users:.*pid=(\d+),fd=(\d+)/.exec(line);
    return found && { path: found[1], inode: Number(found[2]), peer: Number(found[3]), pid: Number(found[4]), fd: Number(found[5]) };
  }).filter(Boolean);
  const server = new Set(sockets.filter((s) => s.pid === jackPid).map((s) => s.inode));
  const helper = sockets.filter((s) => s.pid === helperPid);
  const notification = helper.find((s) => /\/jack_Norva helper(-\d+)?_\d+_\d+$/.test(s.path));
  assert.ok(notification, "the input client's notification socket was found");
  const request = helper.filter((s) => server.has(s.peer) && s.fd < notification.fd).sort((a, b) => b.fd - a.fd)[0];
  assert.ok(request, "the input client's request socket was found");
  await run(built("tests/shut_socket"), [String(helperPid), String(request.fd)]);
}

test("the helper notices that the server ended its input client and tells the page, as for an unplug", { skip: ON_WINDOWS }, async (t) => {
  const keyboard = await JackKeyboard.start(t);
  const { link, helper } = await playingPage(t, { env: keyboard.env });
  await hold(link, () => keyboard.do(`on ${KEY} 100`));
  const clients = async () => (await run("jack_lsp", [], { env: { ...process.env, ...keyboard.env } })).stdout;
  assert.match(await clients(), /^Norva helper(-\d+)?:input$/m);
  const ended = Date.now();
  await endInputClient(helper.process.child.pid, keyboard.jack.daemon.child.pid);
  await waitFor("the input client to leave the graph", async () => !/^Norva helper(-\d+)?:input$/m.test(await clients()), 5000);
  const released = await midiMessage(link, (m) => m.data[0] === 0xb0, 5000);
  await selection(link, null, 5000);
  t.diagnostic(`the page was told ${Date.now() - ended} ms after the client was ended`);
  assert.deepEqual(released.data, [0xb0, 123, 0]);
  await waitFor("the released voice to end", () => voices(link) === 0, 3000);
  // Selected again, it plays.
  await select(link, /keys/);
  await hold(link, () => keyboard.do(`on ${KEY + 2} 100`));
});
