// Self-update of an installed helper against a loopback HTTPS feed: a newer release downloaded with
// its progress shown to the page, then applied at the next start with the same arguments; and the
// releases that must never be applied.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { freePort, HELPER, ON_WINDOWS, User, waitFor } from "./support/program.mjs";
import { open, pair, probe } from "./support/page_client.mjs";
import { SoundServer } from "./support/sound.mjs";
import {
  Feed, install, processesOf, release, trustInWine, wineProcessesIn,
} from "./support/update_feed.mjs";

const ORIGIN = "http://127.0.0.1:5173";
const PROGRAM = fs.readFileSync(HELPER);

let feed;
let untrust = () => {};
test.before(async () => {
  feed = await Feed.start();
  if (ON_WINDOWS) untrust = trustInWine(feed.certificate);
});
test.after(() => {
  untrust();
  return feed?.stop();
});

function helperArgs(port) {
  return ["--port", String(port), "--allow-origin", ORIGIN];
}

/** Starts the installed helper and waits for its pairing code. */
async function startInstalled(installed, user, port) {
  const running = user.start(helperArgs(port), { program: installed.helper });
  await waitFor("the pairing code", () => /Pairing code: (\d{4}) (\d{4})/.exec(running.stderr), undefined, { program: running });
  return running;
}

function pairingCode(running) {
  const found = /Pairing code: (\d{4}) (\d{4})/.exec(running.stderr);
  return found[1] + found[2];
}

// Under Wine the release comes through WinHTTP, which trusts the system's store.
test("a newer release is downloaded with progress, then applied at the next start", async () => {
  const installed = install("0.1.0");
  const entry = release("0.2.0", PROGRAM);
  feed.releases = { stable: [entry], beta: [] };
  feed.files = new Map([[entry.FileName, PROGRAM]]);
  feed.pieces = 20;
  feed.pauseMs = 300;
  // A page session needs an audio output.
  const sound = await SoundServer.start();
  const user = new User({ ...sound.env, ...feed.env });

  const port = await freePort();
  const first = await startInstalled(installed, user, port);
  await waitFor("the audio output", async () => (await probe(port, ORIGIN)).audio_output);
  const token = await pair(port, ORIGIN, pairingCode(first));
  const link = await open(port, "/session", { origin: ORIGIN, token });
  const states = [];
  let last;
  while (last?.status.state !== "ready") {
    last = await link.json("update.status", 30_000);
    // A check that failed comes again only an hour later.
    assert.notEqual(last.status.state, "failed", JSON.stringify(last.status));
    states.push(last.status);
  }
  link.close();
  assert.equal(last.current, "0.1.0");
  assert.deepEqual(last.status, { state: "ready", version: "0.2.0" });
  const progress = states.filter((s) => s.state === "downloading").map((s) => s.percent);
  assert.ok(progress.some((p) => p > 0 && p < 100), `progress seen: ${progress}`);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
  assert.ok(user.log.includes(`update: NorvaHelper 0.1.0 on the stable channel, feed ${feed.base}/stable\n`), user.log);
  assert.match(user.log, /update: 0\.2\.0 available, downloading\n.*update: 0\.2\.0 downloaded, applied at the next start\n/s);
  assert.deepEqual(installed.packages(), ["0.2.0.json", "0.2.0.package"]);
  assert.equal(await user.quit(first, port), 0);

  // The start hook hands the release to the update program, which swaps it in and starts the
  // helper again with the arguments of this start.
  const secondPort = await freePort();
  const second = user.start(helperArgs(secondPort), { program: installed.helper });
  assert.equal(await second.exited, 0);
  await waitFor("the restarted helper", () => probe(secondPort, ORIGIN).catch(() => false));
  try {
    assert.equal(installed.version, "0.2.0");
    assert.deepEqual(fs.readFileSync(installed.helper), PROGRAM);
    assert.deepEqual(installed.packages(), []);
    await waitFor("the next check", () => user.log.includes("update: up to date (0.2.0)\n"));
    assert.match(user.log, /update: norva_installer INFO: applying 0\.2\.0\n.*update: norva_installer INFO: 0\.2\.0 applied\n/s);
    assert.match(user.log, /update: NorvaHelper 0\.2\.0 on the stable channel/);
  } finally {
    const left = ON_WINDOWS ? wineProcessesIn(installed.root) : processesOf(installed.helper);
    for (const pid of left) process.kill(pid, ON_WINDOWS ? "SIGKILL" : "SIGTERM");
    await sound.stop();
  }
});

test("a corrupt, oversized, missing, older or beta release is never kept on stable", async () => {
  const bytes = Buffer.from("a package of a few bytes\n");
  const cases = [
    { name: "corrupt", entry: release("0.2.0", bytes, { SHA256: "ab".repeat(32) }),
      log: /download of 0\.2\.0 failed: corrupt download: Checksum did not match for 0\.2\.0\.partial \(expected abab/ },
    { name: "oversized", entry: release("0.2.0", bytes, { Size: bytes.length - 1 }),
      log: /download of 0\.2\.0 failed: corrupt download: Size did not match for norva-helper-0\.2\.0-full\.nupkg \(expected 24, actual more than 24\)/ },
    { name: "missing", entry: release("0.2.0", bytes), served: false,
      log: /download of 0\.2\.0 failed: update package norva-helper-0\.2\.0-full\.nupkg not found \(incomplete release or broken redirect\)/ },
    { name: "without its digest", entry: release("0.2.0", bytes, { SHA256: undefined }),
      log: /update: up to date \(0\.1\.0\)/ },
    { name: "older", entry: release("0.0.9", bytes), log: /update: up to date \(0\.1\.0\)/ },
    { name: "beta", entry: release("0.3.0-beta.1", bytes), feed: "beta",
      log: /update: up to date \(0\.1\.0\)/ },
  ];
  feed.pieces = 1;
  feed.pauseMs = 0;
  for (const c of cases) {
    const installed = install("0.1.0");
    feed.releases = { stable: [], beta: [] };
    feed.releases[c.feed ?? "stable"] = [c.entry];
    feed.files = new Map(c.served === false ? [] : [[c.entry.FileName, bytes]]);
    const user = new User(feed.env);
    const port = await freePort();
    const running = await startInstalled(installed, user, port);
    await waitFor(c.name, () => c.log.test(user.log));
    assert.deepEqual(installed.packages(), [], c.name);
    assert.equal(await user.quit(running, port), 0);
    assert.equal(installed.version, "0.1.0");
  }
});

test("the beta channel takes the newest full release of both feeds", async () => {
  const bytes = Buffer.from("beta bytes\n");
  const beta = release("0.3.0-beta.1", bytes);
  feed.releases = {
    stable: [release("0.2.0", bytes)],
    beta: [beta, release("0.4.0", bytes, { Type: "delta", FileName: "delta.nupkg" })],
  };
  feed.files = new Map([[beta.FileName, bytes], ["norva-helper-0.2.0-full.nupkg", bytes]]);
  const installed = install("0.1.0");
  const user = new User({ ...feed.env, NORVA_UPDATE_CHANNEL: " Beta " });
  const port = await freePort();
  const running = await startInstalled(installed, user, port);
  await waitFor("the download", () => user.log.includes("0.3.0-beta.1 downloaded, applied at the next start"));
  assert.ok(user.log.includes(`on the beta channel, feed ${feed.base}/beta\n`), user.log);
  assert.ok(!feed.requests.includes("/helper/packages/delta.nupkg"));
  assert.equal(await user.quit(running, port), 0);
});

test("a package changed on disk is discarded at the next start, which goes on", async () => {
  const bytes = Buffer.from("good bytes\n");
  const entry = release("0.2.0", bytes);
  feed.releases = { stable: [entry], beta: [] };
  feed.files = new Map([[entry.FileName, bytes]]);
  const installed = install("0.1.0");
  const user = new User(feed.env);
  const firstPort = await freePort();
  const first = await startInstalled(installed, user, firstPort);
  await waitFor("the download", () => user.log.includes("0.2.0 downloaded"));
  assert.equal(await user.quit(first, firstPort), 0);
  fs.writeFileSync(path.join(installed.root, "packages", "0.2.0.package"), "evil bytes\n");

  feed.files = new Map();
  const port = await freePort();
  const second = await startInstalled(installed, user, port);
  assert.ok(await probe(port, ORIGIN));
  assert.match(user.log, /update: norva_installer ERROR: 0\.2\.0 discarded: Checksum did not match for 0\.2\.0\.package/);
  assert.equal(installed.version, "0.1.0");
  assert.equal(await user.quit(second, port), 0);
});
