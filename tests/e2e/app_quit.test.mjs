// Quit while a note sounds: the helper releases every note and stops the transport, lets the
// voices fade for at most two seconds, and then ends with 0.

import assert from "node:assert/strict";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { ON_WINDOWS, waitFor } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { engine, frames, open, pair, probe } from "./support/page_client.mjs";
import { SoundServer } from "./support/sound.mjs";

const OSC_SYNTH = 1;

function rms(samples) {
  return Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / Math.max(samples.length, 1));
}

test("quit releases a held note and ends in time", async () => {
  const sound = await SoundServer.start({ rate: 48000 });
  const helper = await RunningHelper.start({ env: sound.env });
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  const token = await pair(helper.port, helper.origin, helper.code);
  const link = await open(helper.port, "/session", { origin: helper.origin, token });
  const hello = await link.json("hello");
  const epoch = (hello.epoch + 1) % 65536;

  const recording = sound.record();
  link.sendBinary(frames(epoch, [
    engine.reset(epoch),
    engine.addTrack(0),
    engine.insertDevice(0, 0, OSC_SYNTH),
    engine.noteOn(0, 69, 100),
  ]));
  await sleep(1500);

  const quitting = Date.now();
  assert.equal(await helper.stop(), 0);
  const stopping = Date.now() - quitting;
  await sleep(300);
  const heard = await recording.stop();

  assert.ok(stopping < 3000, `shut-down took ${stopping} ms`);
  // Windows asks with WM_QUIT, which the helper does not log.
  assert.match(helper.log, ON_WINDOWS ? /\[\d+\] stopped\r?\n$/ : /terminated: quitting\n(.*\n)*\[\d+\] stopped\n$/);
  assert.doesNotMatch(helper.log, /voices still sounding/, "the released note faded within the wait");
  const second = heard.rate;
  const sounding = heard.left.findIndex((v) => Math.abs(v) > 1e-3);
  assert.ok(sounding >= 0, "the note never sounded");
  assert.ok(rms(heard.left.subarray(sounding, sounding + second / 2)) > 0.01, "the note is too quiet");
  assert.ok(rms(heard.left.subarray(heard.left.length - second / 10)) < 1e-4, "something still sounds after the end");
  await sound.stop();
});
