// A page's project folder as the helper sees it, a page session that works in it, and the engine
// messages of a song made of imported audio files.

import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { nativePath, temporaryFolder, waitFor } from "./program.mjs";
import { RunningHelper } from "./helper_run.mjs";
import { frames, open, pair, probe } from "./page_client.mjs";
import { SoundServer } from "./sound.mjs";

export const PROJECT = "01HZX3V7Q4M8K2N6P9R3S5T7V9";

/** A folder holding the project file and the link file with its nonce. */
export function makeProject(folder = temporaryFolder(), project = PROJECT) {
  const nonce = crypto.randomBytes(16).toString("hex");
  fs.writeFileSync(path.join(folder, "project.json"), JSON.stringify({ id: project, tracks: [] }));
  fs.mkdirSync(path.join(folder, ".norva"), { recursive: true });
  fs.writeFileSync(path.join(folder, ".norva", "link.json"), JSON.stringify({ nonce }));
  return { folder, project, nonce };
}

/** The helper with a sound server, the folders it remembers, and one paired page session. */
export async function startPage({ remembered = [] } = {}) {
  const sound = await SoundServer.start({ rate: 48000 });
  const helper = await RunningHelper.start({
    env: sound.env,
    before: (user) => {
      fs.mkdirSync(user.dataFolder, { recursive: true });
      fs.writeFileSync(path.join(user.dataFolder, "folders.json"),
        JSON.stringify(remembered.map((folder) => nativePath(folder))));
    },
  });
  await waitFor("the audio output", async () => (await probe(helper.port, helper.origin)).audio_output);
  const token = await pair(helper.port, helper.origin, helper.code);
  const link = await open(helper.port, "/session", { origin: helper.origin, token });
  const hello = await link.json("hello");
  return {
    helper,
    sound,
    link,
    hello,
    async stop() {
      link.close();
      await helper.stop();
      await sound.stop();
    },
  };
}

/** Opens the project among the remembered folders and gives the folder's state. */
export async function openFolder(link, { project, nonce }, name = "song") {
  link.send({ type: "folder.open", project, nonce, name });
  return (await link.json("folder.state")).state;
}

/**
 * Sends the request and gives the import's last message, with every progress message before it
 * and the time (Date.now()) at which each came.
 */
export async function importFile(link, id, source, { project = PROJECT, limitMs = 60_000 } = {}) {
  link.send({ type: "import.start", id, project, source });
  const progress = [];
  const progressTimes = [];
  for (;;) {
    const message = (await link.next((m) => m.json?.id === id && m.json.type.startsWith("import."),
      limitMs)).json;
    if (message.type !== "import.progress") return { ...message, progress, progressTimes };
    progress.push(message);
    progressTimes.push(Date.now());
  }
}

/** The same for an export. */
export async function exportSong(link, request, limitMs = 120_000) {
  link.send({ type: "export.start", project: PROJECT, ...request });
  const progress = [];
  const progressTimes = [];
  for (;;) {
    const message = (await link.next(
      (m) => m.json?.id === request.id && m.json.type.startsWith("export."), limitMs)).json;
    if (message.type !== "export.progress") return { ...message, progress, progressTimes };
    progress.push(message);
    progressTimes.push(Date.now());
  }
}

// The engine messages that a song of imported files needs, written from their wire layout.
export const audio = {
  /** Source `source`: the imported file of `hash` (64 hex digits) as the import described it. */
  addSource(source, { hash, sample_rate, channels, frames: length }) {
    const payload = Buffer.alloc(49);
    payload.writeUInt32LE(source, 0);
    payload.writeUInt32LE(sample_rate, 4);
    payload.writeUInt8(channels, 8);
    payload.writeBigUInt64LE(BigInt(length), 9);
    Buffer.from(hash, "hex").copy(payload, 17);
    return { kind: 40, payload };
  },
  /** Clip `clip` playing the whole of source `source` once at 0 dB. */
  setClip(clip, source, length) {
    const payload = Buffer.alloc(45);
    payload.writeUInt32LE(clip, 0);
    payload.writeUInt32LE(source, 4);
    payload.writeBigUInt64LE(BigInt(length), 16);
    payload.writeFloatLE(1, 24);
    return { kind: 42, payload };
  },
  /** Each clip of `placements` [{clip, start (a tick), length (frames of the file)}], whole. */
  placeClips(track, placements) {
    const payload = Buffer.alloc(16 + 33 * placements.length);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt32LE(0, 4);
    payload.writeUInt32LE(placements.length, 8);
    payload.writeUInt32LE(placements.length, 12);
    placements.forEach(({ clip, start, length }, i) => {
      const at = 16 + 33 * i;
      payload.writeUInt32LE(i + 1, at);
      payload.writeUInt32LE(clip, at + 4);
      payload.writeBigInt64LE(BigInt(start), at + 8);
      payload.writeUInt8(1, at + 16); // frames
      payload.writeBigUInt64LE(0n, at + 17);
      payload.writeBigUInt64LE(BigInt(length), at + 25);
    });
    return { kind: 50, payload };
  },
};

// The song's tempo: 120 quarter notes of 960 ticks a minute.
const TICKS_PER_SECOND = 1920;

/**
 * The export streams of one audio track that plays the imported files one after another from the
 * start, each at the first whole second after the previous one ended; and the frame where each
 * starts at `rate`.
 */
export function songOf(imported, { rate, epoch = 1 }) {
  const seconds = [];
  let at = 0;
  for (const file of imported) {
    seconds.push(at);
    at += Math.ceil(file.frames / file.sample_rate + 1e-9) ;
  }
  const tempo = Buffer.alloc(11);
  tempo.writeDoubleLE(120, 0);
  tempo.writeUInt8(4, 8);
  tempo.writeUInt8(4, 9);
  tempo.writeUInt8(3, 10);
  const setup = frames(epoch, [
    { kind: 0, payload: Buffer.alloc(0), epoch },
    { kind: 1, payload: tempo },
    { kind: 10, payload: Buffer.from([0, 0, 0, 0, 1]) },
    ...imported.map((file, i) => audio.addSource(i, file)),
    ...imported.map((file, i) => audio.setClip(i, i, file.frames)),
    audio.placeClips(0, imported.map((file, i) => ({
      clip: i,
      start: seconds[i] * TICKS_PER_SECOND,
      length: file.frames,
    }))),
  ]);
  return {
    setup: setup.toString("base64"),
    start: frames(epoch, [{ kind: 80, payload: Buffer.alloc(8) }]).toString("base64"),
    stop: frames(epoch, [{ kind: 81, payload: Buffer.alloc(0) }]).toString("base64"),
    starts: seconds.map((s) => s * rate),
    length: at * rate,
  };
}
