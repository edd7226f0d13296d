// One agent's tool calls, made one after another by the official MCP client over Streamable HTTP:
// first to the running helper, whose page answers each call on its control link, then to the
// official MCP server's own example of a tool, one that echoes its arguments. Prints the median
// milliseconds of a call on each: "<helper> <echo server>".
//
//   node bench/mcp_calls.mjs [calls]
//   node bench/mcp_calls.mjs echo-server <port>    the echo server alone, which the first starts

import { createServer } from "node:http";
import { randomUUID } from "node:crypto";

import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

import { RunningHelper } from "../tests/e2e/support/helper_run.mjs";
import { open } from "../tests/e2e/support/page_client.mjs";
import { freePort, Process, waitFor } from "../tests/e2e/support/program.mjs";

const KEY_MOVE = { name: "arrangement_key_change_move", arguments: { from: 0, to: 960 } };
const ECHO = { name: "echo", arguments: { from: 0, to: 960 } };
const WARM_UP = 50;

async function echoServer(port) {
  const server = new Server({ name: "echo", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, () => ({
    tools: [{ name: "echo", description: "Gives back its arguments", inputSchema: { type: "object" } }],
  }));
  server.setRequestHandler(CallToolRequestSchema, (request) => ({
    content: [{ type: "text", text: JSON.stringify(request.params.arguments) }],
    structuredContent: request.params.arguments,
  }));
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
  });
  await server.connect(transport);
  createServer((request, response) => transport.handleRequest(request, response))
    .listen(port, "127.0.0.1", () => console.log("listening"));
}

async function connect(url, headers = {}) {
  const client = new Client({ name: "bench agent", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

/** The median milliseconds of one call, over `count` calls made one after another. */
async function median(client, call, count) {
  for (let i = 0; i < WARM_UP; i++) await client.callTool(call);
  const taken = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    const result = await client.callTool(call);
    taken.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (result.isError) throw new Error(`the call failed: ${JSON.stringify(result)}`);
  }
  taken.sort((a, b) => a - b);
  return taken[Math.floor(count / 2)];
}

async function helperCalls(count) {
  const helper = await RunningHelper.start();
  try {
    await helper.user.run(["mcp-token"]);
    const page = await open(helper.port, "/control", { origin: helper.origin, token: helper.token });
    await page.json("control.hello");
    page.socket.on("message", (data, binary) => {
      const message = binary ? undefined : JSON.parse(data.toString());
      if (message?.type !== "agent.call") return;
      page.send({ type: "agent.result", id: message.id,
        result: { status: "applied", output: { type: message.command.type } } });
    });
    const client = await connect(`http://127.0.0.1:${helper.port}/mcp`,
      { Authorization: `Bearer ${helper.user.read("mcp-token").trim()}` });
    const taken = await median(client, KEY_MOVE, count);
    await client.close();
    page.close();
    return taken;
  } finally {
    await helper.stop();
  }
}

async function echoCalls(count) {
  const port = await freePort();
  const server = new Process(process.execPath, [process.argv[1], "echo-server", String(port)]);
  try {
    await waitFor("the echo server", () => server.stdout.includes("listening"));
    const client = await connect(`http://127.0.0.1:${port}/mcp`);
    const taken = await median(client, ECHO, count);
    await client.close();
    return taken;
  } finally {
    await server.stop();
  }
}

if (process.argv[2] === "echo-server") {
  await echoServer(Number(process.argv[3]));
} else {
  const count = Number(process.argv[2] ?? 1000);
  const ours = await helperCalls(count);
  const theirs = await echoCalls(count);
  console.log(`${ours.toFixed(3)} ${theirs.toFixed(3)}`);
}
