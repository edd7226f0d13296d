// One helper used hard for a bounded time on loopback: pages replacing each other while songs with
// held notes stream, links dropped mid-frame and mid-message, imports and exports started and
// cancelled, agent calls in flight while pages come and go, wrong pairing codes from many links at
// once, a crowd of connections that never finish their request heads, and the output device pulled
// and put back. Afterwards the helper must still serve a new page, hold no note and not have grown.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test from "node:test";
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";

import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { toolError } from "./mcp_page.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { engine, frames, open, pair, probe, readStatus, upgradeHead } from "./support/page_client.mjs";
import { makeProject, openFolder, songOf } from "./support/project_folder.mjs";
import { BUILD, nativePath, waitFor } from "./support/program.mjs";
import { SoundServer } from "./support/sound.mjs";

const OSC_SYNTH = 1;
const RATE = 44_100;
const KEY_MOVE = { name: "arrangement_key_change_move", arguments: { from: 0, to: 960 } };

// Sanitized builds run several times slower and keep freed memory aside, so they get more time and
// no memory bound; the plain build is held to a bound well under what a leak per round shows. The
// other builds get fewer rounds, but TSan keeps them all, since a race needs many tries to show.
const PLAIN = BUILD === "linux";
const ROUNDS = Number(process.env.NORVA_SOAK_ROUNDS ?? (PLAIN || BUILD === "tsan" ? 24 : 6));
const SOAK_MS = PLAIN ? 45_000 : 60_000;
const GROWTH_LIMIT = PLAIN ? 48 * 1024 * 1024 : Infinity;
// How long a message may take to come, on a machine that other tests keep busy.
const MESSAGE_MS = PLAIN ? 5000 : 20_000;

function rss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

function rms(samples) {
  return Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / Math.max(samples.length, 1));
}

/** A song of one synth track under the epoch after `hello`'s, playing, with `notes` held. */
function heldSong(hello, notes) {
  const epoch = (hello.epoch + 1) % 65536;
  return frames(epoch, [
    engine.reset(epoch),
    engine.setTransport(120),
    engine.addTrack(0),
    engine.insertDevice(0, 0, OSC_SYNTH),
    engine.play(),
    ...notes.map((note) => engine.noteOn(0, note, 100)),
  ]);
}

/** A client frame's head, masked as a client must, announcing `length` bytes of `opcode`. */
function clientFrameHead(opcode, length) {
  const head = Buffer.alloc(8);
  head.writeUInt8(0x80 | opcode, 0);
  head.writeUInt8(0x80 | 126, 1);
  head.writeUInt16BE(length, 2);
  head.writeUInt32BE(0x11223344, 4);
  return head;
}

/**
 * Opens `route` by hand and leaves in the middle of something: a WebSocket frame cut short, or an
 * engine batch whose last frame announces more than it carries.
 */
async function dropMidway(helper, route, token, how) {
  const socket = net.connect(helper.port, "127.0.0.1");
  socket.on("error", () => {});
  await once(socket, "connect");
  socket.write(upgradeHead(`${route}?token=${token}`, { host: `127.0.0.1:${helper.port}`, origin: helper.origin }));
  await Promise.race([once(socket, "data"), sleep(1000)]);
  if (how === "frame") {
    socket.write(Buffer.concat([clientFrameHead(2, 4000), Buffer.alloc(100, 7)]));
  } else {
    const batch = frames(1, [engine.play(), engine.noteOn(0, 60, 100)]);
    const masked = Buffer.concat([clientFrameHead(2, batch.length), batch.subarray(0, batch.length - 3)]);
    socket.write(masked);
  }
  await sleep(5);
  socket.destroy();
}

/** Wrong codes from `count` pairing links at once; the links go without waiting for answers. */
async function guessInParallel(helper, count, round) {
  const links = await Promise.all(Array.from({ length: count }, () =>
    open(helper.port, "/pair", { origin: helper.origin }).catch(() => null)));
  links.forEach((link, i) => link?.send({ type: "pair", code: String(10_000_000 + round * 100 + i) }));
  await sleep(20);
  for (const link of links) link?.socket.terminate();
}

/** Connections that begin a request head, a WebSocket opening or an MCP request, and stop. */
async function unfinishedHeads(helper, count) {
  const sockets = [];
  for (let i = 0; i < count; ++i) {
    const socket = net.connect(helper.port, "127.0.0.1");
    socket.on("error", () => {});
    socket.on("connect", () =>
      socket.write(i % 2 ? `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${helper.port}\r\nX` : "GET /sess"));
    sockets.push(socket);
  }
  return () => sockets.forEach((socket) => socket.destroy());
}

async function mcpClient(helper, token) {
  const client = new Client({ name: "soak agent", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${helper.port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }));
  return client;
}

test("the helper survives a bounded soak and still serves a page", { timeout: 150_000 }, async (t) => {
  const sound = await SoundServer.start({ rate: 48000 });
  const project = makeProject();
  const imports = path.join(project.folder, "imports");
  fs.mkdirSync(imports);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i",
    `sine=frequency=440:sample_rate=${RATE}:duration=30`, "-ac", "2", "-c:a", "flac",
    path.join(imports, "long.flac")]);
  const helper = await RunningHelper.start({
    env: sound.env,
    before: (user) => {
      fs.mkdirSync(user.dataFolder, { recursive: true });
      fs.writeFileSync(path.join(user.dataFolder, "folders.json"), JSON.stringify([nativePath(project.folder)]));
    },
  });
  const pid = helper.process.child.pid;
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  const token = await pair(helper.port, helper.origin, helper.code);
  await helper.user.run(["mcp-token"]);
  const agent = await mcpClient(helper, helper.user.read("mcp-token").trim());
  const silence = { ...songOf([], { rate: RATE }), length: 600 * RATE };
  let sinkPresent = true;
  const calls = [];

  async function greetedRound(i, session, hello) {
    session.sendBinary(heldSong(hello, [48 + (i % 12), 60 + (i % 7), 72]));

    // A job of each kind, cancelled at once or a moment later.
    assert.equal((await openFolder(session, project)).status, "open");
    session.send({ type: "import.start", id: 2 * i, project: project.project,
      source: { kind: "folder", path: "imports/long.flac" } });
    session.send({ type: "export.start", id: 2 * i + 1, project: project.project, name: `soak ${i}`,
      sample_rate: RATE, bits: 16, body_frames: silence.length, setup: silence.setup,
      start: silence.start, stop: silence.stop });
    await sleep(i % 3 === 0 ? 0 : 30);
    session.send({ type: "import.cancel", id: 2 * i });
    session.send({ type: "export.cancel", id: 2 * i + 1 });

    // An agent's call waits on the page, which leaves or is replaced by the next one.
    calls.push(agent.callTool(KEY_MOVE).catch((error) => error));
    await session.json("agent.call", MESSAGE_MS);
  }

  async function round(i) {
    // Not while the sink is away: under Wine a device that stays away long does not come back.
    const dropHeads = sinkPresent ? await unfinishedHeads(helper, 100) : () => {};
    const guesses = sinkPresent ? guessInParallel(helper, 8, i) : null;
    const session = await open(helper.port, "/session", { origin: helper.origin, token });
    // Without an output device there is no engine, and the page is told so instead of greeted.
    const hello = await session.next((m) => ["hello", "error"].includes(m.json?.type), MESSAGE_MS);
    if (hello.json.type === "hello") {
      await greetedRound(i, session, hello.json);
    } else {
      assert.match(hello.json.code, /^audio\./);
      session.close();
    }

    // With the page gone, a call waits on a control link that closes under it.
    if (i % 2) {
      session.close();
      await session.waitClosed();
      const control = await open(helper.port, "/control", { origin: helper.origin, token });
      await control.json("control.hello", MESSAGE_MS);
      calls.push(agent.callTool(KEY_MOVE).catch((error) => error));
      await control.json("agent.call", MESSAGE_MS);
      control.close();
    }

    await Promise.all([
      dropMidway(helper, "/session", token, i % 2 ? "frame" : "message"),
      dropMidway(helper, "/control", token, i % 2 ? "message" : "frame"),
      guesses,
    ]);
    dropHeads();
    if (i % 5 === 4) {
      if (sinkPresent) await sound.removeSink();
      else await sound.addSink(48000);
      sinkPresent = !sinkPresent;
    }
  }

  await round(0);
  await sleep(500);
  const warm = rss(pid);
  const started = Date.now();
  let rounds = 1;
  while (rounds < ROUNDS && Date.now() - started < SOAK_MS) await round(rounds++);
  if (!sinkPresent) await sound.addSink(48000);
  await waitFor("the audio output back", async () => (await probe(helper.port, helper.origin)).audio_output, 15_000);

  // A new page: it pairs, silences what the last left sounding, and is heard.
  const code = helper.code;
  const fresh = await pair(helper.port, helper.origin, code);
  const session = await open(helper.port, "/session", { origin: helper.origin, token: fresh });
  const hello = await session.json("hello", 10_000);
  // Every call has its answer: none is left waiting on a page that is gone.
  const answers = await Promise.race([Promise.all(calls), sleep(15_000, null, { ref: false })]);
  assert.ok(answers, "an agent's call is still waiting");
  for (const answer of answers) {
    assert.ok(["page.gone", "page.absent"].includes(toolError(answer)?.code), JSON.stringify(answer));
  }

  await waitFor("no voice left over", () =>
    session.binaries().some((m) => readStatus(m.binary).voices === 0), 10_000);
  const recording = sound.record();
  session.sendBinary(heldSong(hello, [69]));
  await waitFor("a sounding voice", () =>
    session.binaries().some((m) => readStatus(m.binary).voices > 0), 10_000);
  await sleep(1000);
  session.close();
  const heard = await recording.stop();
  assert.ok(rms(heard.left) > 0.01, `the new page's song is not heard (rms ${rms(heard.left)})`);

  // Its page gone, the engine falls silent.
  const watcher = await open(helper.port, "/session", { origin: helper.origin, token: fresh });
  await watcher.json("hello", MESSAGE_MS);
  await waitFor("the voices to end", () =>
    watcher.binaries().some((m) => readStatus(m.binary).voices === 0), 10_000);
  watcher.close();

  await sleep(500);
  const after = rss(pid);
  t.diagnostic(`${rounds} rounds in ${Date.now() - started} ms; RSS ${(warm / 2 ** 20).toFixed(1)} MiB after ` +
    `the warm-up round, ${(after / 2 ** 20).toFixed(1)} MiB after the soak`);
  assert.ok(after - warm < GROWTH_LIMIT, `the helper grew by ${((after - warm) / 2 ** 20).toFixed(1)} MiB`);
  assert.doesNotMatch(helper.log, /panic|AddressSanitizer|ThreadSanitizer|runtime error/);

  await agent.close();
  assert.equal(await helper.stop(), 0);
  await sound.stop();
});
