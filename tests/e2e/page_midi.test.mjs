// A keyboard on a MIDI input: the page lists and selects it, hears every message, and its notes
// play on the routed track. The keyboard is a sequencer client of a JACK server on its dummy
// driver, which the MIDI library reaches when the system has no other MIDI; under Wine it is the
// one input of the test's winmm.dll.

import assert from "node:assert/strict";
import test from "node:test";

import { ON_WINDOWS, Process, waitFor } from "./support/program.mjs";
import { JackServer } from "./support/jack.mjs";
import { withMidiDouble } from "./support/midi_double.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { engine, frames, open, pair, probe, readStatus } from "./support/page_client.mjs";
import { SoundServer } from "./support/sound.mjs";

const OSC_SYNTH = 1;

/** Note 60, then note 64, each on for a while; gives what the helper's start needs. */
async function startKeyboard(t) {
  if (ON_WINDOWS) {
    const { programs, env } = withMidiDouble(["bin/norva-helper", "tests/midi_monitor"],
      ["903c40", "803c00", "904040", "804000"]);
    return { env, program: programs["bin/norva-helper"], monitor: programs["tests/midi_monitor"] };
  }
  const jack = await JackServer.start("page-midi");
  t.after(() => jack.stop());
  const env = { ...process.env, ...jack.env };
  // Note 60 for 8000 frames, then note 64, every half second.
  const keyboard = new Process("jack_midiseq", ["keys", "24000", "0", "60", "8000", "12000", "64", "8000"], { env });
  t.after(() => keyboard.stop());
  return { env: jack.env };
}

test("a MIDI note is forwarded to the page and plays on its track", async (t) => {
  const keyboard = await startKeyboard(t);
  const sound = await SoundServer.start({ rate: 48000 });
  t.after(() => sound.stop());
  const helper = await RunningHelper.start({ env: { ...sound.env, ...keyboard.env }, program: keyboard.program });
  t.after(() => helper.stop());
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  const token = await pair(helper.port, helper.origin, helper.code);

  const link = await open(helper.port, "/session", { origin: helper.origin, token });
  const hello = await link.json("hello");
  await link.json("midi.inputs");
  const input = await waitFor("the keyboard among the inputs", async () => {
    link.send({ type: "midi.list_inputs" });
    const { inputs } = await link.json("midi.inputs");
    return inputs.find((i) => /keys/.test(i.id + i.name));
  });
  link.send({ type: "midi.select_input", id: input.id });
  assert.equal((await link.json("midi.inputs")).selected, input.id);

  const heard = await link.json("midi.message", 5000);
  assert.ok([0x80, 0x90].includes(heard.data[0] & 0xf0), JSON.stringify(heard));
  assert.equal(heard.played, false);

  const epoch = (hello.epoch + 1) % 65536;
  link.sendBinary(frames(epoch, [
    engine.reset(epoch), engine.setTransport(120), engine.addTrack(0),
    engine.insertDevice(0, 0, OSC_SYNTH),
  ]));
  link.send({ type: "live.routing", epoch, tracks: [0] });
  const played = await link.json("midi.message", 3000).then(async function more(message) {
    return message.played && message.data[0] === 0x90 ? message : link.json("midi.message", 3000).then(more);
  });
  assert.ok([60, 64].includes(played.data[1]));
  await waitFor("a sounding voice", () => link.binaries().some((m) => readStatus(m.binary).voices > 0), 5000);

  // Closing the input releases what it held and says so.
  link.send({ type: "midi.select_input", id: null });
  const released = await link.json("midi.message", 3000).then(async function more(message) {
    return message.data[0] === 0xb0 ? message : link.json("midi.message", 3000).then(more);
  });
  assert.deepEqual(released, { type: "midi.message", data: [176, 123, 0], played: false });

  if (ON_WINDOWS) {
    // Another program that holds the input keeps it from the helper.
    const holder = new Process("wine", [keyboard.monitor, "Norva"],
      { env: { ...process.env, ...keyboard.env }, stdio: ["pipe", "pipe", "pipe"] });
    await waitFor("the other program's hold", () => holder.stdout.includes("listening"));
    link.send({ type: "midi.select_input", id: input.id });
    assert.equal((await link.json("midi.inputs")).selected, null);
    const refused = await link.json("error");
    assert.deepEqual([refused.code, refused.message],
      ["midi.connect", "could not create Windows MM MIDI input port (MMSYSERR_ALLOCATED)"]);
    holder.child.stdin.end();
    assert.equal(await holder.exited, 0);
  }
  link.close();
});
