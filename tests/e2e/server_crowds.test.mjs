// The loopback server under a hostile neighbour: many pairing links guessing at once, crowds of
// connections that never finish their request heads, never send a code or never read their
// answers, and requests sent ahead on one connection.

import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { HELPER, ON_WINDOWS, temporaryFolder, waitFor } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { open, pair, probe, upgradeHead } from "./support/page_client.mjs";

// Wine adds time of its own to a connection while a thousand others are open.
const SERVED_MS = ON_WINDOWS ? 4000 : 2500;

let helper;
test.before(async () => {
  helper = await RunningHelper.start();
});
test.after(() => helper?.stop());

/** A link that sends wrong codes one after another, on new links, until `stop` is set. */
async function guesser(index, tally) {
  while (!tally.stop) {
    const link = await open(helper.port, "/pair", { origin: helper.origin }).catch(() => null);
    if (!link) continue;
    tally.links.add(link);
    try {
      for (let n = 0; !tally.stop; ++n) {
        link.send({ type: "pair", code: String(10_000_000 + index * 1000 + n) });
        const answer = await link.json(undefined, 60_000);
        ++tally.answered;
        if (answer.type === "paired") tally.paired = true;
        if (answer.attempts_left === 0 || answer.type === "paired") break;
      }
    } catch {
      // The test ended the link.
    }
    tally.links.delete(link);
    link.socket.terminate();
  }
}

test("pairing links share a few checks a second, and the code pairs once they stop", async () => {
  const printed = helper.codesPrinted;
  const tally = { answered: 0, stop: false, paired: false, links: new Set() };
  const guessers = Array.from({ length: 200 }, (_, i) => guesser(i, tally));
  const started = Date.now();
  await sleep(3000);
  const seconds = (Date.now() - started) / 1000;
  const answered = tally.answered;
  tally.stop = true;
  for (const link of tally.links) link.socket.terminate();
  await Promise.all(guessers);

  // Five at once, then five a second, with room for a slow start; every fifth renewed the code.
  assert.ok(answered <= 5 + 5 * seconds + 3, `${answered} guesses answered in ${seconds} s`);
  assert.equal(tally.paired, false);
  await waitFor("the renewed codes", () => helper.codesPrinted >= printed + Math.floor(answered / 5));
  // The codes that the crowd left waiting see their links gone; the code the user types then is
  // checked at once.
  await sleep(1000);
  const asked = Date.now();
  await pair(helper.port, helper.origin, helper.code);
  assert.ok(Date.now() - asked < 2000, `paired after ${Date.now() - asked} ms`);
});

/** An MCP request by hand, its body padded with `pad` blanks in front. */
function mcpRequest(port, token, id, pad = 0) {
  const body = " ".repeat(pad) + JSON.stringify({ jsonrpc: "2.0", id, method: "ping" });
  return [
    "POST /mcp HTTP/1.1",
    `Host: 127.0.0.1:${port}`,
    `Authorization: Bearer ${token}`,
    "Content-Type: application/json",
    "Accept: application/json, text/event-stream",
    `Content-Length: ${Buffer.byteLength(body)}`,
    "",
    body,
  ].join("\r\n");
}

test("requests sent ahead on one MCP connection each get their answer, in order", async () => {
  await helper.user.run(["mcp-token"]);
  const token = helper.user.read("mcp-token").trim();
  // Pads that put the end of the first read anywhere in the second request.
  for (let pad = 0; pad < 700; pad += 37) {
    const socket = net.connect(helper.port, "127.0.0.1");
    await once(socket, "connect");
    let text = "";
    socket.on("data", (chunk) => (text += chunk.toString("latin1")));
    socket.write(mcpRequest(helper.port, token, 1, pad) + mcpRequest(helper.port, token, 2));
    const deadline = Date.now() + 5000;
    while ((text.match(/"id":\d/g) ?? []).length < 2 && Date.now() < deadline) await sleep(5);
    socket.destroy();
    assert.deepEqual(text.match(/"id":\d/g), ['"id":1', '"id":2'], `pad ${pad}: ${text}`);
  }
});

/**
 * A connection that sends the start of a request head and then a byte every few seconds, and
 * comes back whenever the helper drops it, until `crowd.stop` is set.
 */
function trickler(port, index, crowd) {
  if (crowd.stop) return;
  const socket = net.connect(port, "127.0.0.1");
  crowd.sockets.add(socket);
  socket.on("error", () => {});
  let timer;
  socket.on("connect", () => {
    socket.write(index % 2 ? `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX` : "G");
    timer = setInterval(() => socket.write("a"), 3000);
  });
  socket.on("close", () => {
    clearInterval(timer);
    crowd.sockets.delete(socket);
    if (!crowd.stop) setTimeout(() => trickler(port, index, crowd), 50);
  });
}

/** Resolves to the milliseconds `body` took, or rejects once `limitMs` passed. */
async function timed(what, body, limitMs = 10_000) {
  const started = Date.now();
  let timer;
  await Promise.race([
    body(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} not served in ${limitMs} ms`)), limitMs);
    }),
  ]).finally(() => clearTimeout(timer));
  return Date.now() - started;
}

/**
 * A helper that may have `descriptors` open. With `hard`, the helper cannot raise its own limit
 * either. Under Wine the limit is Wine's own.
 */
async function limitedHelper(descriptors, { hard = false } = {}) {
  let program = HELPER;
  if (!ON_WINDOWS) {
    program = path.join(temporaryFolder(), "limited-helper");
    const limit = hard ? `ulimit -n ${descriptors}` : `ulimit -S -n ${descriptors}`;
    fs.writeFileSync(program, `#!/bin/sh\n${limit}\nexec "${HELPER}" "$@"\n`, { mode: 0o755 });
  }
  const helper = await RunningHelper.start({ program });
  await helper.user.run(["mcp-token"]);
  helper.mcpToken = helper.user.read("mcp-token").trim();
  return helper;
}

/**
 * Starts `count` connections made by `connect(crowd)`, each of which comes back 50 ms after the
 * helper drops it, until `crowd.stop` is set.
 */
function startCrowd(count, connect) {
  const crowd = { stop: false, sockets: new Set() };
  const join = () => {
    if (crowd.stop) return;
    const socket = connect();
    crowd.sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => {
      crowd.sockets.delete(socket);
      if (!crowd.stop) setTimeout(join, 50);
    });
  };
  for (let i = 0; i < count; ++i) join();
  crowd.end = () => {
    crowd.stop = true;
    for (const socket of crowd.sockets) socket.destroy();
  };
  return crowd;
}

/** Times a probe (the page) and an MCP call with the token (the agent) while `crowd` goes on. */
async function assertServed(t, helper, crowd, rounds = 2) {
  for (let round = 0; round < rounds; ++round) {
    const page = await timed("the probe", () => probe(helper.port, helper.origin));
    const agent = await timed("the agent", async () => {
      const answer = await fetch(`http://127.0.0.1:${helper.port}/mcp`, {
        method: "POST",
        headers: { Authorization: `Bearer ${helper.mcpToken}`, "Content-Type": "application/json",
          Accept: "application/json, text/event-stream" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
      });
      assert.equal(answer.status, 200);
      await answer.text();
    });
    t.diagnostic(`with ${crowd.sockets.size} connections in the crowd: probe ${page} ms, agent ${agent} ms`);
    assert.ok(page < SERVED_MS && agent < SERVED_MS, `probe ${page} ms, agent ${agent} ms`);
    await sleep(1000);
  }
}

/** Once `crowd` has gathered, a page and an agent are served; then the crowd goes, and the helper. */
async function servedThrough(t, helper, crowd) {
  try {
    await sleep(3000);
    await assertServed(t, helper, crowd);
  } finally {
    crowd.end();
  }
  assert.equal(await helper.stop(), 0);
}

test("a crowd of unfinished heads leaves a page and an agent served at once", { timeout: 90_000 }, async (t) => {
  // The descriptors a login gives by default; the helper may take what the system allows.
  const crowded = await limitedHelper(1024);
  const crowd = { stop: false, sockets: new Set() };
  try {
    for (let i = 0; i < 1100; ++i) trickler(crowded.port, i, crowd);
    await sleep(3000);
    await assertServed(t, crowded, crowd);
  } finally {
    crowd.stop = true;
    for (const socket of crowd.sockets) socket.destroy();
  }
  assert.equal(await crowded.stop(), 0);
});

/** A text frame as a client sends it: masked, here with a mask of zeros. */
function clientFrame(text) {
  const payload = Buffer.from(text);
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length, 0, 0, 0, 0]), payload]);
}

test("pairing links that send no code, or one and then nothing, leave a page and an agent served", { timeout: 90_000 }, async (t) => {
  // As many links as the helper could hold, were nothing to bound them.
  const descriptors = 256;
  const crowded = await limitedHelper(descriptors, { hard: true });
  const head = upgradeHead("/pair", { host: `127.0.0.1:${crowded.port}`, origin: crowded.origin });
  let made = 0;
  const crowd = startCrowd(descriptors, () => {
    const socket = net.connect(crowded.port, "127.0.0.1");
    const guess = ++made % 2 === 0;
    socket.on("connect", () => socket.write(head));
    // Bytes after the head before its answer would fail the opening: the code waits for the 101.
    if (guess) socket.once("data", () => socket.write(clientFrame('{"type":"pair","code":"00000000"}')));
    return socket;
  });
  await servedThrough(t, crowded, crowd);
});

test("MCP clients that never read their answers leave a page and an agent served", { timeout: 90_000 }, async (t) => {
  const descriptors = 100;
  const crowded = await limitedHelper(descriptors, { hard: true });
  const host = `127.0.0.1:${crowded.port}`;
  // Refused at once and answered, one after the other, until the answers fill every buffer.
  const refused = [
    `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 0\r\n\r\n`,
    `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${"0".repeat(32)}\r\nContent-Length: 0\r\n\r\n`,
    `POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n`,
  ].join("").repeat(200);
  const crowd = startCrowd(83, () => {
    const socket = net.connect(crowded.port, "127.0.0.1");
    socket.on("connect", () => {
      socket.pause();
      const more = () => {
        while (socket.writable && socket.write(refused));
      };
      socket.on("drain", more);
      more();
    });
    return socket;
  });
  await servedThrough(t, crowded, crowd);
});
