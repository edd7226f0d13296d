// Agents on the running helper, with the tests' page client on a control link answering their
// calls: over HTTP and through `norva-helper mcp`, and across a restart of the helper.

import assert from "node:assert/strict";
import test from "node:test";

import { GENERATIONS, toolError } from "./mcp_page.mjs";
import { ORIGIN, RunningHelper } from "./support/helper_run.mjs";
import { open, probe } from "./support/page_client.mjs";
import { waitFor } from "./support/program.mjs";
import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";

const KEY_MOVE = { name: "arrangement_key_change_move", arguments: { from: 0, to: 960 } };

async function helperWithToken() {
  const helper = await RunningHelper.start();
  await helper.user.run(["mcp-token"]);
  helper.mcpToken = helper.user.read("mcp-token").trim();
  return helper;
}

function controlLink(helper) {
  return open(helper.port, "/control", { origin: helper.origin, token: helper.token });
}

async function connect(helper, transport, options) {
  const client = new Client({ name: "helper agent", version: "1.0.0" }, options);
  await client.connect(
    transport === "http"
      ? new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${helper.port}/mcp`), {
          requestInit: { headers: { Authorization: `Bearer ${helper.mcpToken}` } },
        })
      : new StdioClientTransport({
          ...helper.user.commandFor(["mcp", "--port", String(helper.port)]),
          stderr: "pipe",
        }),
  );
  return client;
}

for (const transport of ["http", "stdio"]) {
  for (const [generation, options] of GENERATIONS) {
    test(`over ${transport} in ${generation} the helper relays calls to its page`, async () => {
      const helper = await helperWithToken();
      const client = await connect(helper, transport, options);
      assert.equal((await client.listTools()).tools.length, 178);
      assert.equal(toolError(await client.callTool(KEY_MOVE)).code, "page.absent");

      const link = await controlLink(helper);
      await link.json("control.hello");
      const applied = client.callTool(KEY_MOVE);
      const call = await link.json("agent.call");
      assert.deepEqual(call, {
        type: "agent.call",
        id: call.id,
        agent: "helper agent",
        command: { from: 0, to: 960, type: "arrangement.key_change.move" },
      });
      link.send({ type: "agent.result", id: call.id, result: { status: "applied", output: { type: call.command.type } } });
      assert.deepEqual((await applied).structuredContent, {});

      const refused = client.callTool(KEY_MOVE);
      const second = await link.json("agent.call");
      link.send({ type: "agent.result", id: second.id, result: { status: "refused", error: "declined" } });
      assert.equal(toolError(await refused).error, "declined");

      const gone = client.callTool(KEY_MOVE);
      await link.json("agent.call");
      link.close();
      assert.equal(toolError(await gone).code, "page.gone");
      await client.close();
      await helper.stop();
    });
  }
}

test("the helper refuses a request with an Origin or a wrong token", async () => {
  const helper = await helperWithToken();
  const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
  const url = `http://127.0.0.1:${helper.port}/mcp`;
  const headers = { "Content-Type": "application/json", Authorization: `Bearer ${helper.mcpToken}` };
  assert.equal((await fetch(url, { method: "POST", headers, body: ping })).status, 200);
  const refused = await fetch(url, { method: "POST", headers: { ...headers, Origin: ORIGIN }, body: ping });
  assert.deepEqual([refused.status, refused.headers.get("x-norva-helper")], [403, "norva-helper"]);
  const wrong = { ...headers, Authorization: `Bearer ${"0".repeat(32)}` };
  assert.equal((await fetch(url, { method: "POST", headers: wrong, body: ping })).status, 401);
  await waitFor("the log lines", () =>
    ["Origin", "BadToken"].every((name) => helper.log.includes(`refused an MCP request: ${name}`)),
  );
  await helper.stop();
});

test("the bridge survives a restart of the helper", async () => {
  const first = await helperWithToken();
  const { port, user } = first;
  const client = await connect(first, "stdio", {});
  let link = await controlLink(first);
  const before = client.callTool(KEY_MOVE);
  let call = await link.json("agent.call");
  link.send({ type: "agent.result", id: call.id, result: { status: "invalid", message: "before" } });
  assert.equal(toolError(await before).message, "before");

  await first.stop();
  const second = user.start(["--port", String(port), "--allow-origin", ORIGIN]);
  await waitFor("the restarted helper", () => probe(port, ORIGIN).catch(() => false));
  link = await controlLink({ port, origin: ORIGIN, token: user.read("session-token").trim() });
  const after = client.callTool(KEY_MOVE);
  call = await link.json("agent.call");
  link.send({ type: "agent.result", id: call.id, result: { status: "invalid", message: "after" } });
  assert.equal(toolError(await after).message, "after");
  await client.close();
  await second.stop();
});
