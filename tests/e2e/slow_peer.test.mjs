// A paired peer that stops reading its link while it goes on sending: what waits for it stays
// bounded, the helper closes the link, the memory comes back, and everyone else is still served.

import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { RunningHelper } from "./support/helper_run.mjs";
import { BUILD, ON_WINDOWS, waitFor } from "./support/program.mjs";
import { open, pair, probe } from "./support/page_client.mjs";
import { startPage } from "./support/project_folder.mjs";

// How long a peer goes on sending at most. How many messages it takes to pass the helper's bound
// depends on how much the kernel's socket buffers on both sides hold, which differs by machine.
const FLOOD_MS = 60_000;
// A sanitizer keeps freed memory aside for a while, and under Wine the process is not the one
// started: only the plain Linux build shows the helper's own figure.
const MEASURED = BUILD === "linux";
const MEMORY_LIMIT = 48 * 1024 * 1024;

/** The helper's resident memory in bytes, now or at its highest (`VmHWM`). */
function memory(helper, field = "VmRSS") {
  const status = fs.readFileSync(`/proc/${helper.process.child.pid}/status`, "utf8");
  return Number(status.match(new RegExp(`${field}:\\s+(\\d+) kB`))[1]) * 1024;
}

const CLOSED_AS_SLOW = "] closed a link whose peer does not read: more than 16777216 bytes waited for it\n";

/**
 * Sends small text messages without reading, until the helper says that it closed the link (the
 * paused socket cannot see that itself) or `FLOOD_MS` have passed.
 */
async function flood(helper, link, text) {
  link.socket._socket.pause();
  const deadline = Date.now() + FLOOD_MS;
  let sent = 0;
  while (Date.now() < deadline && !helper.log.includes(CLOSED_AS_SLOW)) {
    link.socket.send(text);
    sent += 1;
    // What the helper has not read yet waits in its socket, not here; and its log comes in.
    if (sent % 10_000 === 0) {
      do await sleep(1);
      while (link.socket.bufferedAmount > 1 << 20 && !helper.log.includes(CLOSED_AS_SLOW));
    }
  }
  link.socket._socket.resume();
  return sent;
}

test("a control link whose peer stops reading is closed as slow and its memory comes back", async () => {
  const helper = await RunningHelper.start();
  try {
    const token = await pair(helper.port, helper.origin, helper.code);
    const link = await open(helper.port, "/control", { origin: helper.origin, token });
    await link.json("control.hello");
    const before = MEASURED ? memory(helper) : 0;
    const highest = MEASURED ? memory(helper, "VmHWM") : 0;

    // Every message is answered with an error, which waits in the link's queue from now on.
    const sent = await flood(helper, link, "x");
    await waitFor("the link closed as slow", () => helper.log.includes(CLOSED_AS_SLOW), 10_000);
    const closed = await link.waitClosed(30_000);

    await sleep(500);
    const peak = MEASURED ? memory(helper, "VmHWM") : 0;
    const after = MEASURED ? memory(helper) : 0;
    console.log(`slow peer: closed (${closed.code}) after ${sent} messages; resident memory ` +
      `${before} bytes before, at most ${peak} (${highest} before), ${after} after`);
    if (MEASURED) {
      assert.ok(peak - highest < MEMORY_LIMIT, `memory grew by ${peak - highest} bytes`);
      assert.ok(after - before < MEMORY_LIMIT / 2, `memory stayed ${after - before} bytes higher`);
    }

    // The helper serves on: a new link and the probe.
    const next = await open(helper.port, "/control", { origin: helper.origin, token });
    await next.json("control.hello");
    next.close();
    assert.ok(await probe(helper.port, helper.origin));
  } finally {
    await helper.stop();
  }
});

test("a page session whose page stops reading is closed as slow", { skip: ON_WINDOWS && "the same writer as the control link's" }, async () => {
  const page = await startPage();
  try {
    await flood(page.helper, page.link, "{}");
    await waitFor("the session closed as slow", () => page.helper.log.includes(CLOSED_AS_SLOW), 10_000);
    await page.link.waitClosed(30_000);
    const token = page.helper.token;
    const next = await open(page.helper.port, "/session", { origin: page.helper.origin, token });
    await next.json("hello");
    next.close();
  } finally {
    await page.stop();
  }
});
