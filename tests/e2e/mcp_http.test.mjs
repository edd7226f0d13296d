// Agents on the endpoint over HTTP, with the official MCP client in both protocol generations, and
// the endpoint's answers to requests that are refused or malformed.

import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { once } from "node:events";
import test from "node:test";

import { GENERATIONS, McpPage, toolError } from "./mcp_page.mjs";
import { User, waitFor } from "./support/program.mjs";

const KEY_MOVE = { name: "arrangement_key_change_move", arguments: { from: 0, to: 960 } };

const OUTCOMES = [
  [{ status: "applied", output: { type: "arrangement.key_change.move" } }, undefined],
  [
    { status: "refused", error: { code: "confirmation.declined" } },
    {
      code: "command.refused",
      error: { code: "confirmation.declined" },
      message: "the command was refused: nothing changed",
    },
  ],
  [{ status: "invalid", message: "no key change at 0" }, { code: "command.invalid", message: "no key change at 0" }],
  [{ status: "unavailable", reason: "the page is busy" }, { code: "page.unavailable", message: "the page is busy" }],
];

/** Runs one call whose agent.call the page answers with `result`. */
async function answered(page, client, result) {
  const pending = client.callTool(KEY_MOVE);
  const call = await page.next();
  page.answer(call.id, result);
  return [await pending, call];
}

for (const [generation, options] of GENERATIONS) {
  test(`in ${generation} an agent lists the tools and hears every outcome`, async () => {
    const page = await McpPage.start({ env: { MCP_FIXTURE_CALL_TIMEOUT_MS: "500" } });
    const client = await page.httpClient(options);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 178);
    const levels = tools.find((tool) => tool.name === "mixer_levels");
    assert.deepEqual(levels.annotations, { readOnlyHint: true, destructiveHint: false });
    assert.equal(client.getServerVersion().name, "norva");

    assert.equal(toolError(await client.callTool(KEY_MOVE)).code, "page.absent");
    await page.open();
    for (const [result, error] of OUTCOMES) {
      const [answer, call] = await answered(page, client, result);
      assert.deepEqual(call.command, { type: "arrangement.key_change.move", from: 0, to: 960 });
      assert.equal(call.agent, "e2e agent");
      if (error) {
        assert.deepEqual(toolError(answer), error);
      } else {
        assert.deepEqual([answer.isError, answer.structuredContent], [false, {}]);
      }
    }

    const gone = client.callTool(KEY_MOVE);
    await page.next();
    await page.close();
    assert.equal(toolError(await gone).code, "page.gone");

    await page.open();
    const timedOut = client.callTool(KEY_MOVE);
    const late = await page.next();
    assert.equal(toolError(await timedOut).code, "page.timeout");
    page.answer(late.id, OUTCOMES[0][0]);
    await waitFor("the late answer's log line", () =>
      page.log.includes(`ignored an agent result for no waiting call (call ${late.id})`),
    );

    const cancel = new AbortController();
    const cancelled = client.callTool(KEY_MOVE, { signal: cancel.signal });
    const abandoned = await page.next();
    cancel.abort();
    await assert.rejects(cancelled);
    // The cancellation travels as a notification or as a closed connection.
    await waitFor("the cancelled call's removal", async () => (await page.waiting()) === 0);
    page.answer(abandoned.id, OUTCOMES[0][0]);
    await waitFor("the cancelled call's log line", () =>
      page.log.includes(`ignored an agent result for no waiting call (call ${abandoned.id})`),
    );
    await client.close();
    await page.stop();
  });

  test(`in ${generation} many calls wait at once and each gets its own answer`, async () => {
    const page = await McpPage.start();
    await page.open();
    const client = await page.httpClient(options);
    const count = 24;
    const pending = Array.from({ length: count }, (_, n) =>
      client.callTool({ name: "history_undo", arguments: { n } }),
    );
    const calls = [];
    for (let i = 0; i < count; ++i) calls.push(await page.next());
    assert.equal(new Set(calls.map((call) => call.id)).size, count);
    for (const call of calls.reverse()) {
      page.answer(call.id, { status: "refused", error: { n: call.command.n } });
    }
    const results = await Promise.all(pending);
    results.forEach((result, n) => assert.deepEqual(toolError(result).error, { n }));
    await client.close();
    await page.stop();
  });
}

/** One raw HTTP request, so that the test sets every header itself. */
function request(port, { method = "POST", path = "/mcp", headers = {}, body = "" }) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(
      { host: "127.0.0.1", port, method, path, headers, agent: false },
      (response) => {
        let text = "";
        response.setEncoding("utf8").on("data", (chunk) => (text += chunk));
        response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, text }));
      },
    );
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

test("the gate refuses a wrong Host, any Origin and a wrong or missing token", async () => {
  const page = await McpPage.start();
  const host = `127.0.0.1:${page.port}`;
  const bearer = `Bearer ${page.token}`;
  const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
  const cases = [
    [{ Host: `LOCALHOST:${page.port}`, Authorization: bearer }, 403, "BadHost"],
    [{ Host: "127.0.0.1", Authorization: bearer }, 403, "BadHost"],
    [{ Host: `[::1]:${page.port}`, Origin: "http://evil.example", Authorization: bearer }, 403, "BadHost"],
    [{ Host: host, Origin: "", Authorization: bearer }, 403, "Origin"],
    [{ Host: host, Origin: "http://127.0.0.1:5173", Authorization: bearer }, 403, "Origin"],
    [{ Host: host }, 401, "BadToken"],
    [{ Host: host, Authorization: `bearer ${page.token}` }, 401, "BadToken"],
    [{ Host: host, Authorization: `Bearer ${page.token.slice(1)}` }, 401, "BadToken"],
    [{ Host: host, Authorization: `Bearer ${page.token.toUpperCase()}` }, 401, "BadToken"],
  ];
  for (const [headers, status, name] of cases) {
    const before = page.log.split(`refused an MCP request: ${name}`).length;
    const answer = await request(page.port, { headers: { ...headers, "Content-Type": "application/json" }, body: ping });
    assert.deepEqual([answer.status, answer.headers["x-norva-helper"], answer.text], [status, "norva-helper", ""], name);
    await waitFor(name, () => page.log.split(`refused an MCP request: ${name}`).length > before);
  }
  const spaced = await request(page.port, {
    headers: { Host: `localhost:${page.port}`, Authorization: `Bearer  ${page.token} ` },
    body: ping,
  });
  assert.equal(spaced.status, 200);
  const elsewhere = await request(page.port, { path: "/mcp/", headers: { Host: host, Authorization: bearer } });
  assert.deepEqual([elsewhere.status, elsewhere.headers["x-norva-helper"]], [404, "norva-helper"]);
  await page.stop();

  // Without a token file every request is refused, whatever it presents.
  const tokenless = await McpPage.start({ user: new User() });
  const answer = await request(tokenless.port, { headers: { Host: `127.0.0.1:${tokenless.port}`, Authorization: bearer }, body: ping });
  assert.equal(answer.status, 401);
  await waitFor("NoToken", () => tokenless.log.includes("refused an MCP request: NoToken"));
  await tokenless.stop();
});

test("malformed requests get their status and error, and arguments reach the page untouched", async () => {
  const page = await McpPage.start();
  const headers = { Host: `127.0.0.1:${page.port}`, Authorization: `Bearer ${page.token}`, "Content-Type": "application/json" };
  const post = (body, extra = {}) => request(page.port, { headers: { ...headers, ...extra }, body });
  const cases = [
    ["{", 400, -32700],
    ["[".repeat(128) + "]".repeat(128), 400, -32700],
    [JSON.stringify([{ jsonrpc: "2.0", id: 1, method: "ping" }]), 400, -32600],
    [JSON.stringify({ jsonrpc: "2.0", id: 1, method: "prompts/list" }), 200, -32601],
    [JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }), 404, undefined, { "Mcp-Session-Id": "0".repeat(32) }],
    [
      JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list", params: { _meta: { "io.modelcontextprotocol/protocolVersion": "2027-01-01" } } }),
      400,
      -32022,
    ],
    [
      JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list", params: { _meta: { "io.modelcontextprotocol/protocolVersion": "2026-07-28" } } }),
      400,
      -32020,
      { "Mcp-Method": "tools/call" },
    ],
  ];
  for (const [body, status, code, extra] of cases) {
    const answer = await post(body, extra);
    assert.equal(answer.status, status, body.slice(0, 60));
    if (code) assert.equal(JSON.parse(answer.text).error.code, code, body.slice(0, 60));
  }
  assert.equal((await post(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }))).status, 202);
  assert.equal((await request(page.port, { method: "GET", headers })).status, 405);
  assert.equal((await post("x".repeat(4 * 1024 * 1024 + 1))).status, 413);

  await page.open();
  const call = post(
    '{"jsonrpc":"2.0","id":18446744073709551615,"method":"tools/call","params":{"name":"history_undo",' +
      '"arguments":{"big":9007199254740993,"nothing":null,"negative":-9223372036854775808}}}',
  );
  const sent = await page.next();
  const line = page.process.stdout.split("\n").find((text) => text.includes(`"id":${sent.id},`));
  assert.equal(
    line,
    `{"type":"agent.call","id":${sent.id},"agent":"mcp","command":` +
      '{"big":9007199254740993,"negative":-9223372036854775808,"nothing":null,"type":"history.undo"}}',
  );
  page.answer(sent.id, { status: "applied", output: null });
  const answer = await call;
  assert.match(answer.text, /^\{"id":18446744073709551615,"jsonrpc":"2.0","result":\{"content":\[\{"text":"done"/);
  await page.stop();
});

test("an agent that ends its session is announced as gone", async () => {
  const page = await McpPage.start();
  await page.open();
  const first = await page.httpClient({}, "twice");
  const second = await page.httpClient({}, "twice");
  await first.transport.terminateSession();
  // Printed after anything that the ended session sent the page.
  await page.waiting();
  assert.equal(page.messages.filter((m) => m.type === "agent.left").length, 0);
  await second.transport.terminateSession();
  assert.deepEqual(await page.next("agent.left"), { type: "agent.left", agent: "twice", taken: true });
  assert.match(page.log, /agent twice left/);
  await page.stop();
});

test("a refused request whose body never comes is answered after the drain's 2 s", async () => {
  const page = await McpPage.start();
  const socket = net.connect(page.port, "127.0.0.1");
  await once(socket, "connect");
  const started = Date.now();
  socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${page.port}\r\nContent-Length: 100\r\n\r\n`);
  const [chunk] = await once(socket, "data");
  const waited = Date.now() - started;
  assert.match(chunk.toString("latin1"), /^HTTP\/1\.1 401 /);
  assert.ok(waited >= 1900 && waited < 4000, `answered after ${waited} ms`);
  socket.destroy();
  await page.stop();
});

const SESSION_VERSIONS = ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"];

/** Opens a session of `version` by hand; resolves to a poster of messages under it. */
async function sessionOf(page, version) {
  const headers = { Host: `127.0.0.1:${page.port}`, Authorization: `Bearer ${page.token}`, "Content-Type": "application/json" };
  const opened = await request(page.port, {
    headers,
    body: JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize",
      params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "by hand", version: "1" } } }),
  });
  assert.equal(JSON.parse(opened.text).result.protocolVersion, version);
  const session = opened.headers["mcp-session-id"];
  return (body, header = version) =>
    request(page.port, {
      headers: { ...headers, "Mcp-Session-Id": session, "MCP-Protocol-Version": header },
      body: JSON.stringify(body),
    });
}

test("a session of each version serves a header that names any supported version, and refuses an unknown one", async () => {
  const page = await McpPage.start();
  for (const version of SESSION_VERSIONS) {
    const post = await sessionOf(page, version);
    for (const header of [...SESSION_VERSIONS, "2026-07-28"]) {
      const answer = await post({ jsonrpc: "2.0", id: 1, method: "ping" }, header);
      assert.deepEqual([answer.status, JSON.parse(answer.text).result], [200, {}], `${version} with ${header}`);
    }
    const unknown = await post({ jsonrpc: "2.0", id: 1, method: "ping" }, "2099-01-01");
    assert.deepEqual([unknown.status, JSON.parse(unknown.text).error.code], [400, -32022], version);
  }
  await page.stop();
});

test("a batch is answered with a batch in a 2025-03-26 session and refused with an error in a later one", async () => {
  const page = await McpPage.start();
  const batch = [
    { jsonrpc: "2.0", id: "p", method: "ping" },
    { jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: 1, progress: 1 } },
    { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "history_undo" } },
    { jsonrpc: "2.0", id: 3, method: "tools/list" },
  ];
  const old = await sessionOf(page, "2025-03-26");
  const answered = await old(batch);
  assert.equal(answered.status, 200);
  const answers = JSON.parse(answered.text);
  assert.deepEqual(answers.map((answer) => answer.id), ["p", 2, 3]);
  assert.deepEqual(answers[0].result, {});
  assert.equal(toolError(answers[1].result).code, "page.absent");
  assert.equal(answers[2].result.tools.length, 178);

  const later = await sessionOf(page, "2025-06-18");
  const refused = await later(batch);
  assert.equal(refused.status, 400);
  const { error } = JSON.parse(refused.text);
  assert.equal(error.code, -32600);
  assert.match(error.message, /2025-06-18 has no batches/);
  await page.stop();
});
