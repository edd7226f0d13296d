// The system's MIDI inputs through a JACK server that already runs, with the dummy driver and a
// sequencer that plays two notes, or under Wine through WinMM and the test's winmm.dll; and no word
// on standard error when there is no server at all.

import assert from "node:assert/strict";
import test from "node:test";

import { built, ON_WINDOWS, Process, waitFor } from "./support/program.mjs";
import { JackServer } from "./support/jack.mjs";
import { DOUBLE_INPUT, withMidiDouble } from "./support/midi_double.mjs";

const MONITOR = built("tests/midi_monitor");

test("lists a JACK input and hears its notes", { skip: ON_WINDOWS }, async () => {
  const jack = await JackServer.start("app-midi");
  const env = { ...process.env, ...jack.env };
  const listed = async () => {
    const probe = new Process(MONITOR, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    await probe.exited;
    return probe.stdout;
  };
  // Middle C, then the E above it, at velocity 64, each 8000 frames long.
  const sequencer = new Process("jack_midiseq", ["seq", "24000", "0", "60", "8000", "12000", "64", "8000"], { env });
  await waitFor("the sequencer's port", async () => (await listed()).includes("input seq:out\n"));
  const monitor = new Process(MONITOR, ["seq"], { env, stdio: ["pipe", "pipe", "pipe"] });
  await waitFor("both notes", () => monitor.stdout.includes("message 903c40") && monitor.stdout.includes("message 904040"), 10_000);
  assert.match(monitor.stdout, /^input seq:out$/m);
  assert.equal(monitor.stderr, "");
  monitor.child.stdin.end();
  assert.equal(await monitor.exited, 0);
  await sequencer.stop();
  await jack.stop();
});

test("lists a WinMM input and hears its notes", { skip: !ON_WINDOWS }, async () => {
  const { programs, env } = withMidiDouble(["tests/midi_monitor"], ["903c40", "803c00", "904040", "804000"]);
  const monitor = new Process("wine", [programs["tests/midi_monitor"], "Norva"],
    { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  await waitFor("both notes", () => monitor.stdout.includes("message 903c40") && monitor.stdout.includes("message 904040"), 10_000);
  assert.ok(monitor.stdout.startsWith(`input ${DOUBLE_INPUT}\r\nlistening\r\n`), monitor.stdout);
  assert.equal(monitor.stderr, "");
  monitor.child.stdin.end();
  assert.equal(await monitor.exited, 0);
});

// Wine's own MIDI driver tells standard error that it found no ALSA sequencer.
test("says nothing when no MIDI system runs", { skip: ON_WINDOWS }, async () => {
  const env = { ...process.env, JACK_DEFAULT_SERVER: `absent-${process.pid}` };
  const monitor = new Process(MONITOR, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  assert.equal(await monitor.exited, 0);
  assert.equal(monitor.stdout, "listening\n");
  assert.equal(monitor.stderr, "");
});
