// The loopback server under a hostile neighbour: many pairing links guessing at once, a crowd of
// connections that never finish their request heads, and requests sent ahead on one connection.

import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { HELPER, ON_WINDOWS, temporaryFolder } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { open, pair, probe } from "./support/page_client.mjs";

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
  const code = helper.code;
  const tally = { answered: 0, stop: false, paired: false, links: new Set() };
  const guessers = Array.from({ length: 200 }, (_, i) => guesser(i, tally));
  const started = Date.now();
  await sleep(3000);
  const seconds = (Date.now() - started) / 1000;
  const answered = tally.answered;
  tally.stop = true;

  // Five at once, then five a second, with room for a slow start.
  assert.ok(answered <= 5 + 5 * seconds + 3, `${answered} guesses answered in ${seconds} s`);
  assert.equal(tally.paired, false);
  // The crowd's guesses did not wear the code out, and the next one the user types is checked
  // first, whatever the crowd left waiting.
  assert.equal(helper.code, code);
  const asked = Date.now();
  await pair(helper.port, helper.origin, code);
  assert.ok(Date.now() - asked < 2000, `paired after ${Date.now() - asked} ms`);

  for (const link of tally.links) link.socket.terminate();
  await Promise.all(guessers);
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

test("a crowd of unfinished heads leaves a page and an agent served at once", { timeout: 90_000 }, async (t) => {
  // The descriptors a login gives by default; the helper may take what the system allows.
  let program = HELPER;
  if (!ON_WINDOWS) {
    program = path.join(temporaryFolder(), "limited-helper");
    fs.writeFileSync(program, `#!/bin/sh\nulimit -S -n 1024\nexec "${HELPER}" "$@"\n`, { mode: 0o755 });
  }
  const crowded = await RunningHelper.start({ program });
  await crowded.user.run(["mcp-token"]);
  const token = crowded.user.read("mcp-token").trim();
  const crowd = { stop: false, sockets: new Set() };
  try {
    for (let i = 0; i < 1100; ++i) trickler(crowded.port, i, crowd);
    await sleep(3000);
    for (let round = 0; round < 2; ++round) {
      const page = await timed("the probe", () => probe(crowded.port, crowded.origin));
      const agent = await timed("the agent", async () => {
        const answer = await fetch(`http://127.0.0.1:${crowded.port}/mcp`, {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json",
            Accept: "application/json, text/event-stream" },
          body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
        });
        assert.equal(answer.status, 200);
        await answer.text();
      });
      t.diagnostic(`with ${crowd.sockets.size} connections trickling: probe ${page} ms, agent ${agent} ms`);
      assert.ok(page < SERVED_MS && agent < SERVED_MS, `probe ${page} ms, agent ${agent} ms`);
      await sleep(1000);
    }
  } finally {
    crowd.stop = true;
    for (const socket of crowd.sockets) socket.destroy();
  }
  assert.equal(await crowded.stop(), 0);
});
