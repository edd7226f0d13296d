// A page's whole road through the helper, in one short script: it starts the helper, pairs with
// its code, shows it a project folder, imports three short notes, plays them on the speakers and
// leaves the song's WAV export in the folder.
//
//   node examples/export_song.mjs [project folder]
//
// Build the helper and install the npm packages first (./dev build, npm ci). Without a folder the
// script makes one under the temporary directory, which it leaves there.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
  exportSong, importFile, makeProject, openFolder, songOf, startPage,
} from "../tests/e2e/support/project_folder.mjs";

const RATE = 48_000;

/** Half a second of a sine at `frequency`, as a 16-bit stereo WAV file. */
function note(file, frequency) {
  const frames = RATE / 2;
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const fade = Math.min(1, i / 480, (frames - i) / 480);
    const value = Math.round(0.3 * fade * Math.sin((2 * Math.PI * frequency * i) / RATE) * 32767);
    data.writeInt16LE(value, 4 * i);
    data.writeInt16LE(value, 4 * i + 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

const folder = process.argv[2]
  ? path.resolve(process.argv[2])
  : fs.mkdtempSync(path.join(os.tmpdir(), "norva-example-"));
fs.mkdirSync(path.join(folder, "imports"), { recursive: true });
const project = makeProject(folder);
const notes = [["c.wav", 261.63], ["e.wav", 329.63], ["g.wav", 392.0]];
for (const [name, frequency] of notes) note(path.join(folder, "imports", name), frequency);

const page = await startPage({ remembered: [folder] });
try {
  const state = await openFolder(page.link, project);
  if (state.status !== "open") throw new Error(`the helper did not open the folder: ${JSON.stringify(state)}`);

  const imported = [];
  for (const [i, [name]] of notes.entries()) {
    const done = await importFile(page.link, i + 1, { kind: "folder", path: `imports/${name}` });
    if (done.type !== "import.done") throw new Error(`${name}: ${done.message}`);
    imported.push(done);
  }

  // The live engine plays what the page streams on its session link, under the epoch after the
  // hello's; an export renders the same streams with an engine of its own.
  const song = songOf(imported, { rate: RATE, epoch: (page.hello.epoch + 1) % 65536 });
  page.link.sendBinary(Buffer.concat([song.setup, song.start].map((s) => Buffer.from(s, "base64"))));
  await sleep(1500);
  page.link.sendBinary(Buffer.from(song.stop, "base64"));
  const refused = page.link.messages.find((m) => m.json?.type === "stream_refused");
  if (refused) throw new Error(`the live engine refused the song: ${JSON.stringify(refused.json)}`);

  const done = await exportSong(page.link, {
    id: 1, name: "three notes", sample_rate: RATE, bits: 24, body_frames: song.length,
    setup: song.setup, start: song.start, stop: song.stop,
  });
  if (done.type !== "export.done") throw new Error(`the export failed: ${done.message}`);
  console.log(path.join(folder, done.path));
} finally {
  await page.stop();
}
