// What the tests of live playing share: a JACK keyboard of the tests' own, a page that routes its
// notes to a synth, and ways to read what the helper played from its reports and from the sound.

import assert from "node:assert/strict";

import { built, Process, waitFor } from "./program.mjs";
import { JackServer } from "./jack.mjs";
import { RunningHelper } from "./helper_run.mjs";
import { engine, frames, open, pair, probe, readStatus } from "./page_client.mjs";
import { SoundServer } from "./sound.mjs";

export const OSC_SYNTH = 1;
export const ALL_NOTES_OFF = [0xb0, 123, 0];
export const SILENT = 1e-4;

/** A JACK server on its dummy driver with the keyboard "keys", played through standard input. */
export class JackKeyboard {
  static async start(t, { periodFrames = 256 } = {}) {
    const keyboard = new JackKeyboard();
    keyboard.jack = await JackServer.start("live", { periodFrames });
    t.after(() => keyboard.jack.stop());
    keyboard.env = keyboard.jack.env;
    const env = { ...process.env, ...keyboard.env };
    keyboard.keys = new Process(built("tests/jack_keys"), [], { env, stdio: ["pipe", "pipe", "pipe"] });
    t.after(() => keyboard.keys.stop());
    await waitFor("the keyboard", () => keyboard.keys.stdout.includes("ready\n"), 10_000);
    return keyboard;
  }

  lines = 0;

  /** Sends one command and waits until it is in effect; its line's number, from 1. */
  async do(command) {
    const answered = () => this.keys.stdout.split("\n").filter((line) => line === "ok").length;
    const before = answered();
    this.keys.child.stdin.write(`${command}\n`);
    await waitFor(`the keyboard's ${command}`, () => answered() > before, 5000);
    return ++this.lines;
  }

  /**
   * When the first message of each line went out of the port, in seconds of JACK's clock, by
   * line number: when the keys were really played, however late the keyboard was scheduled.
   */
  async sent() {
    await this.do("sent");
    const line = this.keys.stdout.split("\n").findLast((l) => l.startsWith("sent"));
    return [NaN, ...line.split(" ").slice(1).map((us) => (Number(us) ? Number(us) / 1e6 : NaN))];
  }

  /**
   * JACK's reports of a client whose cycle had begun and had not ended in time: the client was
   * held up inside its callback. One that had not begun ("Triggered") waited for a processor.
   */
  get lateCycles() {
    return (this.jack.daemon.stdout + this.jack.daemon.stderr).split("\n").filter((line) => /was not finished, state = Running/.test(line));
  }
}

/**
 * The helper with a page that routes live notes to a synth on track 0, and the keyboard selected.
 * `song` gives more messages for the page's first batch, after the track and its synth.
 */
export async function playingPage(t, { env, program, record = false, song = [] }) {
  const sound = await SoundServer.start({ rate: 48000 });
  t.after(() => sound.stop());
  const helper = await RunningHelper.start({ env: { ...sound.env, ...env }, program });
  t.after(() => helper.stop());
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  const token = await pair(helper.port, helper.origin, helper.code);
  const link = await open(helper.port, "/session", { origin: helper.origin, token });
  t.after(() => link.close());
  const hello = await link.json("hello");
  await link.json("midi.inputs");
  const epoch = (hello.epoch + 1) % 65536;
  link.sendBinary(frames(epoch, [
    engine.reset(epoch), engine.setTransport(120), engine.addTrack(0), engine.insertDevice(0, 0, OSC_SYNTH), ...song,
  ]));
  link.send({ type: "live.routing", epoch, tracks: [0] });
  const page = { link, helper, sound, epoch, recording: record ? sound.record() : null };
  page.input = await select(link, /keys/);
  return page;
}

/** Selects the first input whose id or name matches, once it is listed. */
export async function select(link, pattern) {
  const input = await waitFor("the keyboard among the inputs", async () => {
    link.send({ type: "midi.list_inputs" });
    const { inputs } = await link.json("midi.inputs");
    return inputs.find((i) => pattern.test(i.id + i.name));
  }, 10_000);
  link.send({ type: "midi.select_input", id: input.id });
  // A refresh of the list may come first.
  await selection(link, input.id);
  return input;
}

/** The next "midi.inputs" with that selection, the ones before it dropped. */
export function selection(link, selected, limitMs = 10_000) {
  return link.next((m) => m.json?.type === "midi.inputs" && m.json.selected === selected, limitMs);
}

/** The next "midi.message" that `match` takes, the ones before it dropped. */
export async function midiMessage(link, match, limitMs = 3000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const message = await link.json("midi.message", Math.max(deadline - Date.now(), 1));
    if (match(message)) return message;
  }
}

/** The voices of the latest status report. */
export function voices(link) {
  const reports = link.binaries();
  link.messages = link.messages.filter((m) => !m.binary || m === reports.at(-1));
  return reports.length ? readStatus(reports.at(-1).binary).voices : 0;
}

/** Plays a note and waits until the engine sounds it. */
export async function hold(link, press) {
  await press();
  const on = await midiMessage(link, (m) => (m.data[0] & 0xf0) === 0x90);
  assert.equal(on.played, true);
  await waitFor("a sounding voice", () => voices(link) > 0, 5000);
}

/** The RMS of each 10 ms window of both channels together. */
export function windowLevels({ left, right, rate }) {
  const window = Math.round(rate / 100);
  const levels = [];
  for (let start = 0; start + window <= left.length; start += window) {
    let sum = 0;
    for (let i = start; i < start + window; i++) sum += left[i] * left[i] + right[i] * right[i];
    levels.push(Math.sqrt(sum / (2 * window)));
  }
  return levels;
}
