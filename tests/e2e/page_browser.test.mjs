// A real page in headless Chromium pairs with the helper and opens its session, as a user's
// browser would, from the origin that the helper was told to allow.

import assert from "node:assert/strict";
import { once } from "node:events";
import http from "node:http";
import test from "node:test";

import { freePort, Process, temporaryFolder } from "./support/program.mjs";
import { RunningHelper } from "./support/helper_run.mjs";

const PAGE = `<!doctype html>
<title>pairing</title>
<script type="module">
  const params = new URLSearchParams(location.search);
  const port = params.get("port");
  const report = (value) => fetch("/result", { method: "POST", body: JSON.stringify(value) });
  function once(socket) {
    return new Promise((resolve, reject) => {
      socket.onmessage = (event) => resolve(JSON.parse(event.data));
      socket.onerror = () => reject(new Error("link failed"));
    });
  }
  try {
    const pairing = new WebSocket(\`ws://127.0.0.1:\${port}/pair\`);
    await new Promise((resolve) => (pairing.onopen = resolve));
    pairing.send(JSON.stringify({ type: "pair", code: params.get("code") }));
    const paired = await once(pairing);
    const session = new WebSocket(\`ws://127.0.0.1:\${port}/session?token=\${paired.token}\`);
    const first = await once(session);
    report({ paired, first });
  } catch (error) {
    report({ error: String(error) });
  }
</script>`;

test("a page in Chromium pairs and opens its session", async () => {
  const pagePort = await freePort();
  const origin = `http://127.0.0.1:${pagePort}`;
  const helper = await RunningHelper.start({ origin });

  let resolveResult;
  const result = new Promise((resolve) => (resolveResult = resolve));
  const server = http.createServer((request, response) => {
    if (request.method === "POST") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => resolveResult(JSON.parse(body)));
      response.end();
      return;
    }
    response.setHeader("content-type", "text/html");
    response.end(PAGE);
  });
  server.listen(pagePort, "127.0.0.1");
  await once(server, "listening");

  const flags = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${temporaryFolder()}`,
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  ];
  const browser = new Process(process.env.NORVA_CHROMIUM ?? "chromium", [
    ...flags, `${origin}/?port=${helper.port}&code=${helper.code}`,
  ]);
  let timer;
  try {
    const { paired, first, error } = await Promise.race([
      result,
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("the page never reported")), 30_000))),
    ]);
    assert.equal(error, undefined);
    assert.equal(paired.type, "paired");
    assert.equal(paired.token, helper.token);
    // Without a sound server the helper refuses the session for want of an audio output.
    assert.deepEqual(first, {
      type: "error",
      code: "audio.no_output",
      message: "the helper has no audio output",
    });
  } finally {
    clearTimeout(timer);
    await browser.stop("SIGKILL");
    server.close();
    await helper.stop();
  }
});
