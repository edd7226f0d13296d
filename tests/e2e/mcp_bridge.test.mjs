// Agents through `norva-helper mcp`: the official client over stdio in both protocol generations,
// a helper that restarts under the bridge, the bridge's own answers to what it cannot forward, and
// its recovery of a lost session against an endpoint that forgets its sessions on request.

import assert from "node:assert/strict";
import { once } from "node:events";
import http from "node:http";
import test from "node:test";

import { GENERATIONS, McpPage, toolError } from "./mcp_page.mjs";
import { freePort, User, waitFor } from "./support/program.mjs";

const UNDO = { name: "history_undo", arguments: {} };

for (const [generation, options] of GENERATIONS) {
  test(`through the bridge in ${generation} an agent lists the tools and calls them`, async () => {
    const page = await McpPage.start();
    const client = await page.stdioClient(options);
    assert.equal((await client.listTools()).tools.length, 178);
    assert.equal(toolError(await client.callTool(UNDO)).code, "page.absent");

    await page.open();
    const pending = Array.from({ length: 6 }, (_, n) => client.callTool({ name: "history_redo", arguments: { n } }));
    const calls = [];
    for (let i = 0; i < 6; ++i) calls.push(await page.next());
    for (const call of calls.reverse()) page.answer(call.id, { status: "refused", error: { n: call.command.n } });
    (await Promise.all(pending)).forEach((result, n) => assert.deepEqual(toolError(result).error, { n }));

    const applied = client.callTool({ name: "arrangement_key_change_move", arguments: { from: 0, to: 1 } });
    page.answer((await page.next()).id, { status: "applied", output: { type: "arrangement.key_change.move" } });
    assert.deepEqual((await applied).structuredContent, {});

    // The helper restarts: the bridge opens the session again and the agent sees only answers.
    await page.restart();
    await page.open();
    const again = client.callTool(UNDO);
    page.answer((await page.next()).id, { status: "invalid", message: "nothing to undo" });
    assert.deepEqual(toolError(await again), { code: "command.invalid", message: "nothing to undo" });
    await client.close();
    if (!options.versionNegotiation) {
      assert.match(client.bridgeStderr, /the helper no longer knows the MCP session: opening it again/);
      // At the end of its input the bridge ends the session, and the page hears the agent leave.
      assert.equal((await page.next("agent.left")).agent, "e2e agent");
    }
    await page.stop();
  });
}

/** The bridge started by hand, with what it printed once its input ended. */
async function bridge(user, port, input) {
  const running = user.start(["mcp", "--port", String(port)], { stdio: ["pipe", "pipe", "pipe"] });
  running.child.stdin.end(input);
  const code = await running.exited;
  const lines = running.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  return { code, lines, stderr: running.stderr };
}

test("the bridge answers lines it cannot parse and reads on", async () => {
  const page = await McpPage.start();
  const input = Buffer.concat([
    Buffer.from("\n  \t \r\n{\n"),
    Buffer.from([0x7b, 0xff, 0x7d, 0x0a]),
    Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping"} {}\n'),
    // White space beyond JSON's own, around the message, is trimmed before it is read.
    Buffer.from('\u00a0{"jsonrpc":"2.0","id":2,"method":"ping"}\u3000\n'),
    Buffer.from('{"jsonrpc":"2.0","id":"last","method":"ping"}\r\n'),
  ]);
  const { code, lines } = await bridge(page.user, page.port, input);
  assert.equal(code, 0);
  assert.deepEqual(
    lines.map((line) => [line.id, line.error?.code ?? line.result]),
    [[null, -32700], [null, -32700], [null, -32700], [2, {}], ["last", {}]],
  );
  assert.match(lines[0].error.message, /^parse error: ./);
  // Keys come out in ascending order.
  assert.deepEqual(Object.keys(lines[4]), ["id", "jsonrpc", "result"]);
  await page.stop();
});

test("the bridge turns a missing helper or token into errors and keeps going", async () => {
  const port = await freePort();
  const user = new User();
  await user.run(["mcp-token"]);
  const ping = (id) => JSON.stringify({ jsonrpc: "2.0", id, method: "ping" }) + "\n";
  const absent = await bridge(user, port, ping(1) + JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n" + ping(2));
  assert.equal(absent.code, 0);
  assert.deepEqual(absent.lines.map((line) => [line.id, line.error.code]), [[1, -32000], [2, -32000]]);
  assert.match(absent.lines[0].error.message, new RegExp(`^the Norva helper is not running on 127\\.0\\.0\\.1:${port} \\(connection refused: .+\\): start it, then retry$`));
  assert.equal(absent.stderr.split("norva-helper mcp: the Norva helper is not running").length, 4);

  const tokenless = await bridge(new User(), port, ping(3));
  assert.equal(
    tokenless.lines[0].error.message,
    "no MCP token yet: run `norva-helper mcp-token` once, then restart the agent",
  );

  const page = await McpPage.start({ user: new User() });
  await page.user.run(["mcp-token"]);
  const refused = await bridge(user, page.port, ping(4));
  assert.equal(
    refused.lines[0].error.message,
    "the helper refused the MCP token: run `norva-helper mcp-token`, then restart the agent",
  );
  await page.stop();
});

test("the mcp mode takes any port number, 0 included, and no other shape", async () => {
  for (const args of [["--port"], ["--port", "65536"], ["-p", "1"], ["--port", "1", "x"]]) {
    const { code, stderr } = await new User().run(["mcp", ...args]);
    assert.equal(code, 2, args.join(" "));
    assert.equal(stderr, "usage: norva-helper mcp [--port 47800]\n");
  }
  // On port 0 the bridge runs, reaches no helper, says so for each request, and ends as usual.
  const user = new User();
  await user.run(["mcp-token"]);
  const zero = await bridge(user, 0, JSON.stringify({ jsonrpc: "2.0", id: 7, method: "ping" }) + "\n");
  assert.equal(zero.code, 0);
  assert.deepEqual(zero.lines.map((line) => [line.id, line.error.code]), [[7, -32000]]);
  assert.match(zero.lines[0].error.message, /127\.0\.0\.1:0\b/);
  assert.match(zero.stderr, /^norva-helper mcp: .*127\.0\.0\.1:0\b/);
});

test("the bridge tells what went wrong with each answer it cannot hand on", async () => {
  const answers = {
    1: (response) => response.writeHead(200).end(),
    2: (response) => response.writeHead(200, { "content-type": "application/json" }).end("not json"),
    3: (response) => response.writeHead(500).end("  out of order\n"),
    4: (response) => response.writeHead(403).end(),
    5: (response) => response.writeHead(302, { location: "http://127.0.0.1:1/mcp" }).end(),
    6: (response) =>
      response
        .writeHead(200, { "content-type": "text/event-stream; charset=utf-8" })
        .end('event: message\ndata: {"jsonrpc":"2.0","id":6,"result":{"fine":true}}\n\n'),
    7: (response) => response.socket.destroy(),
    8: (response) => response.writeHead(500).end("y".repeat(600)),
  };
  const endpoint = http.createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8").on("data", (chunk) => (body += chunk));
    request.on("end", () => answers[JSON.parse(body).id](response));
  });
  endpoint.listen(0, "127.0.0.1");
  await once(endpoint, "listening");
  const { port } = endpoint.address();
  const user = new User();
  await user.run(["mcp-token"]);
  const input = Object.keys(answers)
    .map((id) => JSON.stringify({ jsonrpc: "2.0", id: Number(id), method: "ping" }) + "\n")
    .join("");
  const { lines } = await bridge(user, port, input);
  const byId = Object.fromEntries(lines.map((line) => [line.id, line.error?.message ?? line.result]));
  const unanswered = "the helper's answer held no JSON message: check the helper's log, then retry";
  assert.deepEqual(byId[1], unanswered);
  assert.deepEqual(byId[2], unanswered);
  assert.equal(byId[3], "the helper answered HTTP 500: out of order");
  assert.equal(
    byId[4],
    "the helper answered HTTP 403 with no reason: it refused the request, it did not drop it; the helper is running",
  );
  // A redirect is not followed: the token stays with this endpoint.
  assert.match(byId[5], /^the helper answered HTTP 302 with no reason/);
  assert.deepEqual(byId[6], { fine: true });
  // Only the start of a long reason is read.
  assert.equal(byId[8], `the helper answered HTTP 500: ${"y".repeat(512)}`);
  assert.match(byId[7], new RegExp(`^the helper on 127\\.0\\.0\\.1:${port} cut the connection \\(.+\\): it is running`));
  endpoint.close();
});

/**
 * An endpoint that forgets its sessions on "test/restart", as a restarted helper does. `reopen`
 * says how it answers the bridge's replayed opening: "accept", "refuse" (a JSON-RPC error) or
 * "forget" (a session that is lost again at once).
 */
async function restartingEndpoint(reopen = "accept") {
  const known = new Set();
  const seen = [];
  let sessions = 0;
  const server = http.createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8").on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const session = request.headers["mcp-session-id"];
      if (request.method === "DELETE") return response.writeHead(known.has(session) ? 200 : 404).end();
      const message = JSON.parse(body);
      seen.push({ id: message.id, method: message.method, session, version: request.headers["mcp-protocol-version"] });
      if (session !== undefined && !known.has(session)) return response.writeHead(404).end();
      if (message.method === "notifications/initialized") return response.writeHead(202).end();
      const replayed = message.id === "norva-bridge-reopen";
      const headers = { "content-type": "application/json" };
      let answer = { jsonrpc: "2.0", id: message.id, result: {} };
      if (message.method === "initialize" && replayed && reopen === "refuse") {
        answer = { jsonrpc: "2.0", id: message.id, error: { code: -32600, message: "no" } };
      } else if (message.method === "initialize" || message.method === "test/hello") {
        headers["mcp-session-id"] = `s${++sessions}`;
        if (!(replayed && reopen === "forget")) known.add(headers["mcp-session-id"]);
        if (message.method === "initialize") answer.result = { protocolVersion: "2025-06-18" };
      } else if (message.method === "test/restart") {
        known.clear();
      }
      response.writeHead(200, headers).end(JSON.stringify(answer));
    });
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { port: server.address().port, seen, close: () => server.close() };
}

const rpc = (method, id) => JSON.stringify(id === undefined ? { jsonrpc: "2.0", method } : { jsonrpc: "2.0", id, method }) + "\n";
const INITIALIZE = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18" } }) + "\n";
const LOST = "the helper no longer knows this MCP session (it restarted): restart the agent";

test("the bridge opens a lost session again by replaying the agent's own opening", async () => {
  const user = new User();
  await user.run(["mcp-token"]);
  const endpoint = await restartingEndpoint();
  const input = INITIALIZE + rpc("notifications/initialized") + rpc("test/restart", 2) + rpc("ping", 3) +
    rpc("test/restart", 4) + rpc("notifications/initialized") + rpc("ping", 5);
  const { lines, stderr } = await bridge(user, endpoint.port, input);
  // The agent sees only the answers to its own requests.
  assert.deepEqual(lines.map((line) => [line.id, Boolean(line.result)]), [[1, true], [2, true], [3, true], [4, true], [5, true]]);
  assert.equal(stderr.split("opening it again").length, 3);
  const replays = endpoint.seen.filter((request) => request.id === "norva-bridge-reopen");
  assert.deepEqual(replays.map((request) => [request.session, request.version]), [[undefined, undefined], [undefined, undefined]]);
  const afterFirstReplay = endpoint.seen.slice(endpoint.seen.indexOf(replays[0]) + 1, endpoint.seen.indexOf(replays[0]) + 3);
  assert.deepEqual(afterFirstReplay.map((request) => [request.method, request.session, request.version]), [
    ["notifications/initialized", "s2", "2025-06-18"],
    ["ping", "s2", "2025-06-18"],
  ]);
  endpoint.close();
});

test("a session that cannot be opened again ends each message in one error", async () => {
  const user = new User();
  await user.run(["mcp-token"]);
  const cases = [
    ["refuse", INITIALIZE, "the helper refused to open the MCP session again: restart the agent"],
    ["forget", INITIALIZE, LOST],
    // Nothing to replay: the session came from an answer, not from an opening of the agent's.
    ["accept", rpc("test/hello", 1), LOST],
  ];
  for (const [reopen, opening, text] of cases) {
    const endpoint = await restartingEndpoint(reopen);
    const { lines, stderr } = await bridge(user, endpoint.port, opening + rpc("test/restart", 2) + rpc("ping", 3) + rpc("notifications/initialized"));
    assert.deepEqual(lines.at(-1), { error: { code: -32000, message: text }, id: 3, jsonrpc: "2.0" }, reopen);
    // The notification fails too, on standard error only.
    assert.equal(lines.length, 3, reopen);
    assert.match(stderr, new RegExp(`norva-helper mcp: ${text.replace(/[()]/g, "\\$&")}\\n$`), reopen);
    endpoint.close();
  }
});

test("an opening that meets a lost session opens a fresh one", async () => {
  const user = new User();
  await user.run(["mcp-token"]);
  const endpoint = await restartingEndpoint();
  const again = INITIALIZE.replace('"id":1', '"id":3');
  const { lines } = await bridge(user, endpoint.port, INITIALIZE + rpc("test/restart", 2) + again);
  assert.deepEqual(lines.map((line) => line.id), [1, 2, 3]);
  assert.deepEqual(endpoint.seen.filter((request) => request.id === 3).map((request) => [request.session, request.version]), [
    ["s1", "2025-06-18"],
    [undefined, undefined],
  ]);
  assert.equal(endpoint.seen.some((request) => request.id === "norva-bridge-reopen"), false);
  endpoint.close();
});

test("through the bridge a batch is answered with a batch in a 2025-03-26 session and with errors in a later one", async () => {
  const page = await McpPage.start();
  const batch = JSON.stringify([
    { jsonrpc: "2.0", id: "p", method: "ping" },
    { jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: 1, progress: 1 } },
    { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "history_undo" } },
  ]);
  for (const version of ["2025-03-26", "2025-11-25"]) {
    const opening = [
      { jsonrpc: "2.0", id: 0, method: "initialize",
        params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "batcher", version: "1" } } },
      { jsonrpc: "2.0", method: "notifications/initialized" },
    ].map((message) => JSON.stringify(message) + "\n");
    const { code, lines, stderr } = await bridge(page.user, page.port, opening.join("") + batch + "\n");
    assert.equal(code, 0);
    assert.equal(lines.length, 2, version);
    assert.equal(lines[0].result.protocolVersion, version);
    const answers = lines[1];
    assert.ok(Array.isArray(answers), version);
    assert.deepEqual(answers.map((answer) => answer.id), ["p", 2], version);
    if (version === "2025-03-26") {
      assert.deepEqual(answers[0].result, {});
      assert.equal(toolError(answers[1].result).code, "page.absent");
    } else {
      for (const answer of answers) {
        assert.equal(answer.error.code, -32000);
        assert.match(answer.error.message, /has no batches/);
      }
      assert.match(stderr, /has no batches/);
    }
  }
  await page.stop();
});
