// A project folder that the user moves, deletes, replaces, makes again or strips of its ".norva"
// folder while an import or an export runs: the job fails with the code of a changed folder and
// says what happened, the helper writes nothing where the project was, and what it was writing is
// gone from the moved folder once that folder opens next.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { ffmpeg } from "./support/audio_files.mjs";
import { ON_WINDOWS, temporaryFolder } from "./support/program.mjs";
import { importFile, makeProject, openFolder, songOf, startPage } from "./support/project_folder.mjs";

const RATE = 44_100;
const long = path.join(temporaryFolder(), "long.flac");

/** A song of silence that lasts `minutes`: the export renders for seconds. */
function silence(minutes) {
  return { ...songOf([], { rate: RATE }), length: minutes * 60 * RATE };
}

function temporaryFiles(folder) {
  const tmp = path.join(folder, ".norva/tmp");
  return fs.existsSync(tmp) ? fs.readdirSync(tmp) : [];
}

const GONE = "the project folder was moved or deleted meanwhile";
const REPLACED = "the project folder was moved or deleted meanwhile, and another folder now has its name";
const STRIPPED = "the project folder's .norva folder was deleted meanwhile";

/** The files under a folder, as sorted relative paths. */
function filesUnder(folder) {
  return fs.readdirSync(folder, { recursive: true }).map(String).sort();
}

/**
 * What the user does to the folder while the job runs: gives where the project is now, what the
 * folder under the old name holds afterwards (null: nothing is there), and the message.
 */
const CHANGES = [
  ["moved", (folder) => {
    fs.renameSync(folder, `${folder}-moved`);
    return { now: `${folder}-moved`, left: null };
  }, GONE],
  ["deleted", (folder) => {
    fs.rmSync(folder, { recursive: true, force: true });
    return { now: null, left: null };
  }, GONE],
  // Another folder, without the project, under the old name.
  ["replaced by an empty folder", (folder) => {
    fs.renameSync(folder, `${folder}-moved`);
    fs.mkdirSync(folder);
    return { now: `${folder}-moved`, left: [] };
  }, REPLACED],
  // As a restore from a copy or a second checkout does: the same project under the same name.
  ["deleted and made again", (folder) => {
    const project = fs.readFileSync(path.join(folder, "project.json"));
    const link = fs.readFileSync(path.join(folder, ".norva/link.json"));
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(path.join(folder, ".norva"), { recursive: true });
    fs.writeFileSync(path.join(folder, "project.json"), project);
    fs.writeFileSync(path.join(folder, ".norva/link.json"), link);
    return { now: null, left: filesUnder(folder) };
  }, REPLACED],
  [".norva deleted", (folder) => {
    fs.rmSync(path.join(folder, ".norva"), { recursive: true, force: true });
    return { now: null, left: filesUnder(folder) };
  }, STRIPPED],
];

test.before(() => {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${RATE}:duration=2700`, "-ac", "2",
    "-c:a", "flac", long);
});

// Under Windows no folder moves while a file in it is open.
test("a folder moved, deleted, replaced, made again or stripped of .norva during an import or an export fails the job, which writes nothing there", { skip: ON_WINDOWS }, async () => {
  const cases = ["import", "export"].flatMap((job) => CHANGES.map(([change, apply, message]) => {
    const project = makeProject();
    fs.mkdirSync(path.join(project.folder, "imports"));
    fs.copyFileSync(long, path.join(project.folder, "imports", "long.flac"));
    return { job, change, apply, message, project, what: `${job}, folder ${change}` };
  }));
  const moved = [];
  let page = await startPage({ remembered: cases.map(({ project }) => project.folder) });
  try {
    for (const [i, { job, apply, message, project, what }] of cases.entries()) {
      const id = i + 1;
      assert.equal((await openFolder(page.link, project)).status, "open", what);
      if (job === "import") {
        page.link.send({ type: "import.start", id, project: project.project,
          source: { kind: "folder", path: "imports/long.flac" } });
      } else {
        const song = silence(30);
        page.link.send({ type: "export.start", id, project: project.project, name: "song",
          sample_rate: RATE, bits: 16, body_frames: song.length, setup: song.setup,
          start: song.start, stop: song.stop });
      }
      // Into the decoding of the import, past the copy of the file.
      await page.link.next((m) => m.json?.id === id && m.json.type === `${job}.progress` &&
        (job === "export" || m.json.fraction > 0.3), 30_000);
      const { now, left } = apply(project.folder);
      const changed = Date.now();
      const answer = (await page.link.next((m) => m.json?.id === id &&
        [`${job}.done`, `${job}.failed`].includes(m.json.type), 120_000)).json;
      // The job notices at once, rather than writing on into the moved folder to its end.
      assert.ok(Date.now() - changed < 1000, `${what}: the job went on for ${Date.now() - changed} ms`);
      assert.deepEqual([answer.type, answer.code, answer.message],
        [`${job}.failed`, `${job}.folder_changed`, message], what);
      if (left) {
        assert.deepEqual(filesUnder(project.folder), left, `${what}: the helper wrote there`);
      } else {
        assert.equal(fs.existsSync(project.folder), false, `${what}: the folder was made again`);
      }
      if (now) {
        // What the helper still held there holds nothing, and goes when the folder opens next.
        for (const name of temporaryFiles(now)) {
          assert.equal(fs.statSync(path.join(now, ".norva/tmp", name)).size, 0, `${what}: ${name}`);
        }
        moved.push({ ...project, folder: now, what });
      }
    }
    await page.stop();
    page = await startPage({ remembered: moved.map(({ folder }) => folder) });
    for (const project of moved) {
      assert.equal((await openFolder(page.link, project)).status, "open", project.what);
      assert.deepEqual(temporaryFiles(project.folder), [], `${project.what}: left in the moved folder`);
    }
  } finally {
    await page.stop();
  }
});
