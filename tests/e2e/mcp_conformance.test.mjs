// The protocol's official conformance suite against the running helper, over HTTP and through
// `norva-helper mcp`. The suite sends no token, so a relay in front of each adds it. Each scenario
// is listed below: one that needs what this server does not offer, with the reason; one check that
// differs on purpose, with the reason; every other passes whole.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { RunningHelper } from "./support/helper_run.mjs";
import { bridgeRelay, tokenRelay } from "./support/mcp_relay.mjs";
import { HELPER, ROOT, temporaryFolder } from "./support/program.mjs";

// The suite asks for a newer Node than the tests' own: the one installed beside it runs it.
const NODE = path.join(ROOT, "node_modules/.bin/node");
const SUITE = path.join(ROOT, "node_modules/@modelcontextprotocol/conformance/dist/index.js");

const TEST_TOOLS = "needs the suite's own test tools; this server's tools are the product's commands";
const NOT_OFFERED = {
  "logging-set-level": "needs the logging capability, which this server does not declare",
  "tools-call-with-logging": "needs the logging capability, which this server does not declare",
  "completion-complete": "needs the completions capability, which this server does not declare",
  "resources-list": "needs the resources capability, which this server does not declare",
  "resources-read-text": "needs the resources capability, which this server does not declare",
  "resources-read-binary": "needs the resources capability, which this server does not declare",
  "resources-templates-read": "needs the resources capability, which this server does not declare",
  "resources-subscribe": "needs the resources capability, which this server does not declare",
  "resources-unsubscribe": "needs the resources capability, which this server does not declare",
  "prompts-list": "needs the prompts capability, which this server does not declare",
  "prompts-get-simple": "needs the prompts capability, which this server does not declare",
  "prompts-get-with-args": "needs the prompts capability, which this server does not declare",
  "prompts-get-embedded-resource": "needs the prompts capability, which this server does not declare",
  "prompts-get-with-image": "needs the prompts capability, which this server does not declare",
  "tools-call-simple-text": TEST_TOOLS,
  "tools-call-image": TEST_TOOLS,
  "tools-call-audio": TEST_TOOLS,
  "tools-call-embedded-resource": TEST_TOOLS,
  "tools-call-mixed-content": TEST_TOOLS,
  "tools-call-error": TEST_TOOLS,
  "tools-call-with-progress": TEST_TOOLS,
  "tools-call-sampling": TEST_TOOLS,
  "tools-call-elicitation": TEST_TOOLS,
  "elicitation-sep1034-defaults": TEST_TOOLS,
  "elicitation-sep1330-enums": TEST_TOOLS,
  "json-schema-2020-12": TEST_TOOLS,
  "server-sse-polling": TEST_TOOLS,
};
const PASSING = ["server-initialize", "ping", "tools-list", "server-sse-multiple-streams"];
// The endpoint refuses every request that carries an Origin, since no page may reach the agents'
// endpoint; the suite expects one from the endpoint's own address to be served.
const DIFFERING = { "dns-rebinding-protection": { "localhost-host-valid-accepted": "every Origin is refused" } };

/** Runs the whole suite against `url`; resolves to each scenario's checks, by scenario. */
async function runSuite(url) {
  const output = temporaryFolder();
  const suite = spawn(NODE, [SUITE, "server", "--url", url, "--suite", "all", "-o", output], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let printed = "";
  suite.stdout.setEncoding("utf8").on("data", (text) => (printed += text));
  suite.stderr.setEncoding("utf8").on("data", (text) => (printed += text));
  await once(suite, "exit");
  const results = {};
  for (const folder of fs.readdirSync(output)) {
    const scenario = folder.replace(/^server-/, "").replace(/-\d{4}-\d{2}-\d{2}T[\d-]+Z$/, "");
    results[scenario] = JSON.parse(fs.readFileSync(path.join(output, folder, "checks.json"), "utf8"));
  }
  return { results, summary: printed.slice(printed.indexOf("=== SUMMARY ===")) };
}

/** Checks the suite's table: every scenario listed, and each listed as it came out. */
function judge(t, { results, summary }, notApplicable, differing) {
  for (const line of summary.trim().split("\n").slice(1)) if (line) t.diagnostic(line);
  for (const [scenario, reason] of Object.entries(notApplicable)) t.diagnostic(`not applicable: ${scenario}: ${reason}`);
  for (const [scenario, checks] of Object.entries(differing)) {
    for (const [check, reason] of Object.entries(checks)) t.diagnostic(`expected to differ: ${scenario} ${check}: ${reason}`);
  }
  const listed = new Set([...Object.keys(notApplicable), ...PASSING, ...Object.keys(differing)]);
  assert.deepEqual(Object.keys(results).filter((s) => !listed.has(s)), [], "scenarios not in the table");
  assert.deepEqual(PASSING.filter((s) => !results[s]), [], "scenarios the suite did not run");
  for (const scenario of PASSING) {
    const failed = results[scenario].filter((check) => !["SUCCESS", "INFO"].includes(check.status));
    assert.deepEqual(failed.map((c) => `${c.id}: ${c.errorMessage ?? c.status}`), [], scenario);
  }
  for (const [scenario, checks] of Object.entries(differing)) {
    const failed = results[scenario].filter((check) => !["SUCCESS", "INFO"].includes(check.status));
    assert.deepEqual(failed.map((c) => c.id).sort(), Object.keys(checks).sort(), scenario);
    assert.ok(results[scenario].some((check) => check.status === "SUCCESS"), `${scenario} passes its other checks`);
  }
}

async function helperWithToken() {
  const helper = await RunningHelper.start();
  await helper.user.run(["mcp-token"]);
  helper.mcpToken = helper.user.read("mcp-token").trim();
  return helper;
}

test("the official conformance suite passes over HTTP where this server offers what it tests", async (t) => {
  const helper = await helperWithToken();
  const relay = await tokenRelay(helper.port, helper.mcpToken);
  try {
    judge(t, await runSuite(`http://127.0.0.1:${relay.port}/mcp`), NOT_OFFERED, DIFFERING);
  } finally {
    await relay.stop();
    await helper.stop();
  }
});

test("the official conformance suite passes through the stdio bridge", async (t) => {
  const helper = await helperWithToken();
  const relay = await bridgeRelay(() => helper.user.commandFor(["mcp", "--port", String(helper.port)], { program: HELPER }));
  try {
    const notApplicable = {
      ...NOT_OFFERED,
      "dns-rebinding-protection": "a bridge on standard input and output has no Host or Origin to check",
    };
    judge(t, await runSuite(`http://127.0.0.1:${relay.port}/mcp`), notApplicable, {});
  } finally {
    await relay.stop();
    await helper.stop();
  }
});
