// A page on its session link: the hello, a song streamed to the live engine, the status frames
// that come back, the errors that leave the helper running, and a newer page taking over.

import assert from "node:assert/strict";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { engine, frames, open, pair, probe, readStatus } from "./support/page_client.mjs";
import { SoundServer } from "./support/sound.mjs";

const OSC_SYNTH = 1;

let sound;
let helper;
let token;

test.before(async () => {
  sound = await SoundServer.start({ rate: 48000 });
  helper = await RunningHelper.start({ env: sound.env });
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  token = await pair(helper.port, helper.origin, helper.code);
});
test.after(async () => {
  await helper?.stop();
  await sound?.stop();
});

async function openSession() {
  const link = await open(helper.port, "/session", { origin: helper.origin, token });
  const hello = await link.json("hello");
  await link.json("midi.inputs");
  return { link, hello };
}

/** A song of one synth track that plays, under the epoch after the hello's. */
function song(hello) {
  const epoch = (hello.epoch + 1) % 65536;
  return {
    epoch,
    bytes: frames(epoch, [
      engine.reset(epoch),
      engine.setTransport(120),
      engine.addTrack(0),
      engine.insertDevice(0, 0, OSC_SYNTH),
      engine.play(),
    ]),
  };
}

test("a page streams a song and hears about 30 status frames a second", async (t) => {
  const { link, hello } = await openSession();
  assert.equal(hello.protocol, 69);
  assert.equal(hello.sample_rate, 48000);
  assert.ok(hello.buffer_frames > 0, JSON.stringify(hello));
  const { epoch, bytes } = song(hello);
  link.sendBinary(bytes);
  await waitFor("the song's status", () =>
    link.binaries().some((m) => readStatus(m.binary).epoch === epoch),
  );
  link.messages.length = 0;
  await sleep(3000);
  const reports = link.binaries().map((m) => readStatus(m.binary));
  // About 30 a second; a busy machine delays some ticks, which then catch up or skip a report.
  const perSecond = reports.length / 3;
  assert.ok(perSecond >= 20 && perSecond <= 40, `${perSecond.toFixed(1)} status frames a second`);
  t.diagnostic(`${perSecond.toFixed(1)} status frames a second`);
  for (const [i, report] of reports.entries()) {
    assert.equal(report.format, 11);
    assert.equal(report.epoch, epoch);
    assert.equal(report.transport, 1);
    assert.equal(report.sequence % 2, 0);
    assert.equal(link.binaries()[i].binary.length, report.meaningfulBytes);
    if (i > 0) assert.ok(report.tick > reports[i - 1].tick, "the transport does not move");
  }
  link.close();
});

test("malformed messages get their error and the helper lives on", async () => {
  const { link, hello } = await openSession();
  link.send("{not json");
  assert.deepEqual(await link.json("error"), {
    type: "error",
    code: "protocol.invalid",
    message: "expected a session message (the engine's streams are binary)",
  });
  link.send({ type: "pair", code: "12345678" });
  assert.equal((await link.json("error")).code, "protocol.invalid");

  // A frame of an old epoch is refused before the engine sees it.
  link.sendBinary(frames(hello.epoch + 7, [engine.play()]));
  assert.deepEqual(await link.json("stream_refused"), {
    type: "stream_refused",
    code: -6,
    at: 0,
    epoch: hello.epoch,
  });
  // The engine itself refuses a payload that is cut short.
  const cut = frames(hello.epoch, [engine.play()]).subarray(0, 20);
  link.sendBinary(cut);
  const refused = await link.json("stream_refused");
  assert.ok(refused.code < 0);

  assert.equal((await probe(helper.port, helper.origin)).type, "probe");
  link.send({ type: "midi.list_inputs" });
  assert.equal((await link.json("midi.inputs")).type, "midi.inputs");
  link.close();
});

test("a newer page replaces the first, and its held notes stop", async () => {
  const first = await openSession();
  const { epoch, bytes } = song(first.hello);
  first.link.sendBinary(bytes);
  first.link.sendBinary(frames(epoch, [engine.noteOn(0, 60, 100), engine.noteOn(0, 64, 100)]));
  await waitFor("sounding voices", () =>
    first.link.binaries().some((m) => readStatus(m.binary).voices > 0),
  );

  const second = await openSession();
  assert.deepEqual(await first.link.json("error"), {
    type: "error",
    code: "session.replaced",
    message: "another page opened a session",
  });
  assert.equal((await first.link.waitClosed()).code, 1005);

  await waitFor("silence and a stopped transport", () =>
    second.link.binaries().some((m) => {
      const report = readStatus(m.binary);
      return report.voices === 0 && report.transport === 0;
    }),
  );
  // The replaced page's frames go nowhere: it has no session.
  assert.equal(second.hello.type, "hello");
  second.link.close();
});
