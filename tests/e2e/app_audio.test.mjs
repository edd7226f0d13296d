// The audio output thread on a real sound server: it plays without a gap, and the sound comes back
// when the output device goes and another one comes, with the same engine or with a new one.

import assert from "node:assert/strict";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { BUILD, built, freePort, loadFactor, ON_WINDOWS, Process, User, waitFor } from "./support/program.mjs";
import { sineRun, SoundServer } from "./support/sound.mjs";

const FREQUENCY = 441; // Of the test tone that tests/tools/sine_output plays.
// The name of the null sink's output, as the system's audio layer gives it.
const OUTPUT = ON_WINDOWS ? "PulseAudio" : "Null Output";
// Wine's audio driver keeps the rate that it first mixed at when the sink is replaced, so there
// the sinks that come back keep it too.
const [SECOND_RATE, THIRD_RATE] = ON_WINDOWS ? [48000, 48000] : [44100, 96000];

// A sanitizer's build runs several times slower, on a machine that the other tests keep busy, so
// only an optimised build is held to real time. Neither the tone nor the sound server runs at a
// real-time priority here, so on a machine with more runnable threads than cores the system, not
// the program, decides whether the stream runs dry: gaps heard then are reported, not judged.
const REAL_TIME = BUILD === "linux" || BUILD === "windows";

function startTone(sound) {
  const program = built("tests/sine_output");
  const [command, args] = ON_WINDOWS ? ["wine", [program]] : [program, []];
  return new Process(command, args, {
    env: { ...process.env, ...sound.env },
    stdio: ["pipe", "pipe", "pipe"],
  });
}

async function assertSteadySine(recording, minimumSeconds) {
  const heard = await recording.stop();
  const run = sineRun(heard.left, heard.rate, FREQUENCY);
  assert.ok(run.frames >= minimumSeconds * heard.rate, `only ${run.frames} frames of sound`);
  const load = loadFactor();
  if (REAL_TIME && load === 1) {
    assert.equal(run.breaks, 0, `the sine has gaps or jumps in ${run.frames} frames at ${heard.rate} Hz`);
  } else if (REAL_TIME && run.breaks > 0) {
    console.log(`${run.breaks} gaps or jumps in ${run.frames} frames, not judged: the load was ` +
      `${load.toFixed(1)} times the cores`);
  }
  assert.ok(heard.left.every((v, i) => v === -heard.right[i]), "the right channel is not the tone");
}

test("plays without a gap and comes back after the output is lost", async () => {
  const sound = await SoundServer.start({ rate: 48000 });
  const first = sound.record();
  const tone = startTone(sound);
  await waitFor("the output", () => tone.stderr.includes("audio output: "));
  await sleep(3000);
  await assertSteadySine(first, 2.5);

  // A new device within the grace keeps the engine, at the new device's rate.
  await sound.removeSink();
  await sound.addSink(SECOND_RATE);
  await waitFor("the same engine", () => tone.stderr.includes(`${SECOND_RATE} Hz, 2 channels (the same engine)`));
  // The device change itself is a gap; what follows it must be whole.
  await sleep(200);
  const second = sound.record();
  await sleep(1500);
  await assertSteadySine(second, 1);

  // A device that comes back too late gets a new engine. Wine keeps its endpoint listed while the
  // sink is gone, so no device change wakes the output thread there: it tries again after the
  // longest back-off, 30 s after the engine was dropped.
  await sound.removeSink();
  await waitFor("the engine dropped", () => tone.stderr.includes("it is dropped"), 10_000);
  if (ON_WINDOWS) {
    assert.match(tone.stderr, /no audio output \(cannot open the audio output: AUDCLNT_E_ENDPOINT_CREATE_FAILED \(0x8889000F\)\): waiting for one/);
  }
  // Under Wine the first output had this rate too.
  const newOutputs = () =>
    tone.stderr.split(/\r?\n/).filter((line) => line.endsWith(`audio output: ${OUTPUT} \u00b7 ${THIRD_RATE} Hz, 2 channels`)).length;
  const before = newOutputs();
  await sound.addSink(THIRD_RATE);
  await waitFor("a new output", () => newOutputs() > before, ON_WINDOWS ? 40_000 : 10_000);
  await sleep(200);
  const third = sound.record();
  await sleep(1000);
  await assertSteadySine(third, 0.5);

  tone.child.stdin.end();
  assert.equal(await tone.exited, 0);
  assert.doesNotMatch(tone.stderr, /stream error\r?\n[\s\S]*stream error/, "the engine was given up only once");
  if (ON_WINDOWS) {
    // Every stream's render thread had the same, which is said once.
    const priorities = tone.stderr.match(/audio render thread: .*/g);
    assert.deepEqual(priorities, ["audio render thread: Pro Audio in the multimedia class scheduler"]);
  }
  await sound.stop();
});

test("the live engine follows the output to another rate", { skip: ON_WINDOWS && "Wine keeps the rate it first mixed at" }, async () => {
  const sound = await SoundServer.start({ rate: 48000 });
  const user = new User(sound.env);
  const helper = user.start(["--port", String(await freePort())]);
  await waitFor("the output", () => helper.stderr.includes(`audio output: ${OUTPUT} \u00b7 48000 Hz`));

  await sound.removeSink();
  await sound.addSink(44100);
  await waitFor("the same engine", () => helper.stderr.includes("44100 Hz, 2 channels (the same engine)"));
  assert.doesNotMatch(helper.stderr, /could not change/);

  assert.equal(await helper.stop("SIGTERM"), 0);
  await sound.stop();
});
