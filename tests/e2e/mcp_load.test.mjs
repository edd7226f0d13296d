// Signed-in agents with large requests and answers that take their time: read slowly, sent
// slowly, and among a crowd of silent links that fills the helper's bound on unfinished heads.
// Each gets its whole answer.

import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { RunningHelper } from "./support/helper_run.mjs";
import { open, upgradeHead } from "./support/page_client.mjs";
import { HELPER, ON_WINDOWS, temporaryFolder } from "./support/program.mjs";

const MB = 1024 * 1024;
// The control link takes frames of at most 16 MiB: a larger answer goes in pieces.
const FRAME_BYTES = 8 * MB;

/** A helper with an MCP token that may have at most `descriptors` open, and a page on a control link. */
async function helperWithPage(descriptors) {
  let program = HELPER;
  if (descriptors && !ON_WINDOWS) {
    program = path.join(temporaryFolder(), "limited-helper");
    fs.writeFileSync(program, `#!/bin/sh\nulimit -n ${descriptors}\nexec "${HELPER}" "$@"\n`, { mode: 0o755 });
  }
  const helper = await RunningHelper.start({ program });
  await helper.user.run(["mcp-token"]);
  helper.mcpToken = helper.user.read("mcp-token").trim();
  helper.page = await open(helper.port, "/control", { origin: helper.origin, token: helper.token });
  await helper.page.json("control.hello");
  answerCalls(helper.page);
  return helper;
}

/**
 * Answers every agent.call: a call whose arguments ask for `answer_bytes` gets an output of that
 * many bytes, which the tool result carries twice (as its text and as its structured content);
 * any other gets the length of the arguments that reached the page.
 */
function answerCalls(page) {
  page.socket.on("message", (data, isBinary) => {
    if (isBinary) return;
    const call = JSON.parse(data.toString());
    if (call.type !== "agent.call") return;
    const output = { type: call.command.type, heard: JSON.stringify(call.command).length };
    if (call.command.answer_bytes) output.data = "y".repeat(call.command.answer_bytes);
    const text = Buffer.from(JSON.stringify({ type: "agent.result", id: call.id, result: { status: "applied", output } }));
    for (let at = 0; at < text.length; at += FRAME_BYTES) {
      page.socket.send(text.subarray(at, at + FRAME_BYTES), { binary: false, fin: at + FRAME_BYTES >= text.length });
    }
  });
  // The test reads the link's messages itself.
  page.messages = [];
}

/**
 * One tool call on a connection of its own, its body sent at `sendRate` bytes a second and its
 * answer read at `readRate`, when given. Resolves to the answer's status, its declared length,
 * the body bytes that came and the seconds it took.
 */
async function slowCall(helper, argumentsObject, { sendRate, readRate } = {}) {
  const body = Buffer.from(
    JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "history_undo", arguments: argumentsObject } }),
  );
  const socket = net.connect(helper.port, "127.0.0.1");
  socket.on("error", () => {});
  await once(socket, "connect");
  const started = Date.now();
  const chunks = [];
  let received = 0;
  let head;
  const answered = new Promise((resolve) => {
    const finish = () => {
      const all = Buffer.concat(chunks);
      const bodyBytes = head ? all.length - head.length : 0;
      resolve({ status: head?.status, declared: head?.declared, got: bodyBytes, seconds: (Date.now() - started) / 1000,
        body: head && bodyBytes === head.declared ? all.subarray(head.length) : undefined });
      socket.destroy();
    };
    socket.on("data", (chunk) => {
      chunks.push(chunk);
      received += chunk.length;
      if (!head) {
        const text = Buffer.concat(chunks).toString("latin1");
        const end = text.indexOf("\r\n\r\n");
        if (end >= 0) {
          head = { length: end + 4, status: Number(text.slice(9, 12)), declared: Number(text.match(/content-length: (\d+)/i)?.[1]) };
        }
      }
      if (head && received - head.length >= head.declared) return finish();
      if (readRate) {
        socket.pause();
        setTimeout(() => socket.resume(), (chunk.length / readRate) * 1000);
      }
    });
    socket.on("close", finish);
  });
  socket.write(
    [`POST /mcp HTTP/1.1`, `Host: 127.0.0.1:${helper.port}`, `Authorization: Bearer ${helper.mcpToken}`,
      "Content-Type: application/json", "Accept: application/json, text/event-stream",
      `Content-Length: ${body.length}`, "", ""].join("\r\n"),
  );
  const step = sendRate ? Math.max(1, Math.floor(sendRate / 10)) : body.length;
  for (let at = 0; at < body.length && !socket.destroyed; at += step) {
    if (!socket.write(body.subarray(at, at + step))) await once(socket, "drain");
    if (sendRate) await sleep(100);
  }
  return answered;
}

function shown(answer) {
  return `status ${answer.status}, ${answer.got} of ${answer.declared} bytes in ${answer.seconds} s`;
}

/** The tool result of a whole answer, and how much of the call reached the page. */
function resultOf(answer, what) {
  assert.equal(answer.status, 200, what);
  assert.equal(answer.got, answer.declared, `${what}: ${answer.got} of ${answer.declared} bytes in ${answer.seconds} s`);
  const result = JSON.parse(answer.body.toString("utf8")).result;
  assert.equal(result.isError, false, what);
  return result.structuredContent;
}

test("answers of 8 and 40 MB reach agents that read them slowly", { timeout: 180_000 }, async (t) => {
  const helper = await helperWithPage();
  try {
    // Each takes well over the 10 s that the helper waits for a byte to move.
    const [eight, forty] = await Promise.all([
      slowCall(helper, { answer_bytes: 4 * MB }, { readRate: 300 * 1024 }),
      slowCall(helper, { answer_bytes: 20 * MB }, { readRate: 2 * MB }),
    ]);
    t.diagnostic(`8 MB answer: ${shown(eight)}; 40 MB answer: ${shown(forty)}`);
    assert.equal(resultOf(eight, "the 8 MB answer").data.length, 4 * MB);
    assert.equal(resultOf(forty, "the 40 MB answer").data.length, 20 * MB);
  } finally {
    await helper.stop();
  }
});

test("a request body that keeps coming slowly is read whole", { timeout: 120_000 }, async (t) => {
  const helper = await helperWithPage();
  try {
    // 3 MB at 200 KB a second: 15 s.
    const answer = await slowCall(helper, { pad: "x".repeat(3 * MB) }, { sendRate: 200 * 1024 });
    t.diagnostic(`3 MB request sent slowly: ${shown(answer)}`);
    assert.ok(resultOf(answer, "the slowly sent call").heard > 3 * MB);
  } finally {
    await helper.stop();
  }
});

// Under Wine the descriptors are Wine's own: the bound stays at 4096, more than a crowd there can be.
test("a crowd of silent links at 1,024 descriptors cuts no signed-in agent's request or answer", {
  timeout: 180_000,
  skip: ON_WINDOWS && "the descriptor limit cannot be set under Wine",
}, async (t) => {
  const helper = await helperWithPage(1024);
  const head = upgradeHead("/pair", { host: `127.0.0.1:${helper.port}`, origin: helper.origin });
  // More than the helper's bound of 512 unfinished heads, each back 50 ms after it was let go.
  const crowd = { stop: false, sockets: new Set(), made: 0 };
  const join = () => {
    if (crowd.stop) return;
    const socket = net.connect(helper.port, "127.0.0.1");
    ++crowd.made;
    crowd.sockets.add(socket);
    socket.on("error", () => {});
    socket.on("connect", () => socket.write(head));
    // Reading, so that the socket sees the helper let it go.
    socket.resume();
    socket.on("close", () => {
      crowd.sockets.delete(socket);
      if (!crowd.stop) setTimeout(join, 50);
    });
  };
  try {
    for (let i = 0; i < 700; ++i) join();
    await sleep(3000);
    const [sent, four, forty] = await Promise.all([
      slowCall(helper, { pad: "x".repeat(3 * MB) }, { sendRate: 1 * MB }),
      slowCall(helper, { answer_bytes: 2 * MB }, { readRate: 512 * 1024 }),
      slowCall(helper, { answer_bytes: 20 * MB }, { readRate: 4 * MB }),
    ]);
    t.diagnostic(`${crowd.made} crowd connections made; 3 MB request: ${shown(sent)}; ` +
      `4 MB answer: ${shown(four)}; 40 MB answer: ${shown(forty)}`);
    assert.ok(crowd.made > 1200, `only ${crowd.made} crowd connections: the bound was never reached`);
    assert.ok(resultOf(sent, "the 3 MB request").heard > 3 * MB);
    assert.equal(resultOf(four, "the 4 MB answer").data.length, 2 * MB);
    assert.equal(resultOf(forty, "the 40 MB answer").data.length, 20 * MB);
  } finally {
    crowd.stop = true;
    for (const socket of crowd.sockets) socket.destroy();
    await helper.stop();
  }
});
