// The helper's loopback server as any local program meets it: the probe, the handshake's
// refusals and pairing.

import assert from "node:assert/strict";
import { once } from "node:events";
import net from "node:net";
import test from "node:test";

import { waitFor } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";
import { open, pair, probe, rawRequest, upgradeHead } from "./support/page_client.mjs";

const REFUSAL = "HTTP/1.1 403 Forbidden\r\nx-norva-helper: norva-helper\r\n\r\n";

let helper;
test.before(async () => {
  helper = await RunningHelper.start();
});
test.after(() => helper?.stop());

function wrong(code) {
  return code.replace(/^./, (digit) => String((Number(digit) + 1) % 10));
}

test("the probe says who listens and closes", async () => {
  const opening = await rawRequest(helper.port,
    upgradeHead("/probe", { host: `127.0.0.1:${helper.port}`, origin: helper.origin }), 500);
  const head = opening.slice(0, opening.indexOf("\r\n\r\n"));
  assert.match(head, /^HTTP\/1\.1 101 /);
  assert.doesNotMatch(head, /beast|boost/i);
  const message = await probe(helper.port, helper.origin);
  assert.deepEqual(Object.keys(message), ["type", "helper", "protocol", "audio_output"]);
  assert.equal(message.helper, "norva-helper");
  assert.equal(message.protocol, 69);
});

test("a wrong host, origin, path or token is refused with 403 and logged", async () => {
  const host = `127.0.0.1:${helper.port}`;
  const token = helper.token;
  const cases = [
    ["/probe", { host: `localhost:0${helper.port}`, origin: helper.origin }, "BadHost"],
    ["/probe", { origin: helper.origin }, "BadHost"],
    ["/pair", { host, origin: "http://127.0.0.1:5173/" }, "BadOrigin"],
    ["/pair", { host }, "BadOrigin"],
    ["/Session?token=" + token, { host, origin: helper.origin }, "UnknownPath"],
    ["/session?token=" + token.toUpperCase(), { host, origin: helper.origin }, "BadToken"],
    ["/control?x=1&token=" + token.slice(1), { host, origin: helper.origin }, "BadToken"],
    // A value with a control byte is no value: refused and logged like a missing one.
    ["/probe", { host: `${host}\x01`, origin: helper.origin }, "BadHost"],
    ["/pair", { host, origin: `${helper.origin}\x7f` }, "BadOrigin"],
  ];
  for (const [target, headers, reason] of cases) {
    const lines = () => helper.log.split("\n").filter((l) => l.endsWith(`refused a connection: ${reason}`));
    const before = lines().length;
    assert.equal(await rawRequest(helper.port, upgradeHead(target, headers)), REFUSAL, target);
    await waitFor("the log line", () => lines().length === before + 1);
  }
  // The right token opens the session route: the helper has no audio output here.
  const session = await open(helper.port, "/session", { origin: helper.origin, token });
  assert.equal((await session.json()).code, "audio.no_output");
});

test("a request that is no WebSocket opening gets no answer at all", async () => {
  const before = helper.log;
  const answer = await rawRequest(helper.port, `GET /probe HTTP/1.1\r\nHost: 127.0.0.1:${helper.port}\r\n\r\n`);
  assert.equal(answer, "");
  assert.equal(helper.log, before);
});

test("pairing hands over the token for the right code, padded or not", async () => {
  const link = await open(helper.port, "/pair", { origin: helper.origin });
  link.send({ type: "pair", code: wrong(helper.code) });
  assert.deepEqual(await link.json(), { type: "pairing_refused", attempts_left: 4 });
  link.sendBinary(Buffer.from([1, 2, 3]));
  const old = helper.code;
  link.send({ type: "pair", code: ` ${old}\r\n` });
  assert.deepEqual(await link.json(), { type: "paired", token: helper.token });
  await link.waitClosed();
  await waitFor("a new code", () => helper.code !== old);

  const again = await open(helper.port, "/pair", { origin: helper.origin });
  again.send({ type: "pair", code: old });
  assert.deepEqual(await again.json(), { type: "pairing_refused", attempts_left: 4 });
});

test("a pairing link takes only pair messages, and short ones", async () => {
  for (const text of ['{"type":"midi.list_inputs"}', "{", '{"type":"pair"}']) {
    const link = await open(helper.port, "/pair", { origin: helper.origin });
    link.send(text);
    assert.deepEqual(await link.json(), {
      type: "error",
      code: "protocol.invalid",
      message: "only a pair message is accepted here",
    });
    await link.waitClosed();
  }
  const big = await open(helper.port, "/pair", { origin: helper.origin });
  big.send(JSON.stringify({ type: "pair", code: "1".repeat(70_000) }));
  await big.waitClosed();
  assert.equal((await probe(helper.port, helper.origin)).type, "probe");
});

test("five wrong codes from any links renew the code, counted down across the links", async () => {
  // A match gives a new code with all its attempts, whatever the tests before used of the old.
  const before = helper.codesPrinted;
  await pair(helper.port, helper.origin, helper.code);
  await waitFor("a fresh code", () => helper.codesPrinted === before + 1);
  const printed = helper.codesPrinted;
  const code = helper.code;
  const links = [];
  for (let i = 0; i < 3; ++i) links.push(await open(helper.port, "/pair", { origin: helper.origin }));
  // Two wrong codes on the first link, two on the second, the last on the third.
  const left = [];
  for (const link of [links[0], links[0], links[1], links[1], links[2]]) {
    link.send({ type: "pair", code: wrong(code) });
    left.push((await link.json()).attempts_left);
  }
  assert.deepEqual(left, [4, 3, 2, 1, 0]);
  await links[2].waitClosed();
  await waitFor("the new code", () => helper.codesPrinted === printed + 1);
  assert.notEqual(helper.code, code);

  // The others stay open and count against the new code; its old one is just another wrong code.
  links[0].send({ type: "pair", code });
  assert.deepEqual(await links[0].json(), { type: "pairing_refused", attempts_left: 4 });
  links[1].send({ type: "pair", code: helper.code });
  assert.equal((await links[1].json()).type, "paired");
  await waitFor("the next code", () => helper.codesPrinted === printed + 2);
  links[0].close();
});

test("a ninth control link pushes out the oldest", async () => {
  const links = [];
  for (let i = 0; i < 9; ++i) {
    const link = await open(helper.port, "/control", { origin: helper.origin, token: helper.token });
    assert.deepEqual(await link.json(), { type: "control.hello", protocol: 69 });
    links.push(link);
  }
  const closed = await links[0].waitClosed();
  assert.deepEqual(closed, { code: 4001, reason: "pushed out by newer control links" });
  assert.match(helper.log, /closed the oldest control link: 8 are open/);

  // Other messages are answered and the link stays.
  for (const text of ['{"type":"pair","code":"1"}', "[]"]) {
    links[1].send(text);
    assert.equal((await links[1].json()).code, "protocol.invalid");
  }
  links[1].sendBinary(Buffer.from([0]));
  assert.equal((await links[1].json()).code, "protocol.invalid");
  // Brought to the front, the second oldest survives the next newcomer and the third does not.
  links[1].send({ type: "control.front" });
  await new Promise((resolve) => setTimeout(resolve, 100));
  const tenth = await open(helper.port, "/control", { origin: helper.origin, token: helper.token });
  assert.equal((await links[2].waitClosed()).code, 4001);
  assert.equal(links[1].closed, null);
  for (const link of [...links, tenth]) link.close();
});

test("an MCP connection cut off mid-request is logged, one closed between requests is not", async () => {
  const ended = () => helper.log.split("\n").filter((line) => line.includes("MCP connection ended: "));
  const before = ended().length;
  const host = `127.0.0.1:${helper.port}`;
  // A whole request, answered, then the client goes.
  const answer = await rawRequest(helper.port, `GET /mcp HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 300);
  assert.match(answer, /^HTTP\/1\.1 /);
  // A head that never ends: the client half-closes in the middle of it.
  const socket = net.connect(helper.port, "127.0.0.1");
  await once(socket, "connect");
  socket.end(`POST /mcp HTTP/1.1\r\nHost: ${host}\r\n`);
  await once(socket, "close");
  await waitFor("the cut-off connection's line", () => ended().length === before + 1);
  assert.match(ended().at(-1), /MCP connection ended: \S/);
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(ended().length, before + 1);
});
