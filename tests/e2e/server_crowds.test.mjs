// The loopback server under a hostile neighbour: many pairing links guessing at once, a crowd of
// connections that never finish their request heads, and requests sent ahead on one connection.

import assert from "node:assert/strict";
import { once } from "node:events";
import net from "node:net";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { RunningHelper } from "./support/helper_run.mjs";
import { open, pair } from "./support/page_client.mjs";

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
