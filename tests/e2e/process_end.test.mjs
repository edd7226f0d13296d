// The end of a process while threads that it started are ending, as a quit meets the update thread
// or a job that has just finished: it exits with its own code. Under Wine such an end killed the
// process with a crash now and then, more often on a busy machine, which many runs at once make.

import assert from "node:assert/strict";
import test from "node:test";

import { built, User } from "./support/program.mjs";

const PROGRAM = built("tests/ending_threads");
const RUNS = 48;
const AT_ONCE = 8;

test("a process that ends while its threads end exits with its own code", async () => {
  const user = new User();
  for (const threads of [0, 1, 64]) {
    const codes = {};
    let printed = "";
    for (let first = 0; first < RUNS; first += AT_ONCE) {
      const runs = await Promise.all(
        Array.from({ length: AT_ONCE }, () => user.run(["7", String(threads)], { program: PROGRAM })),
      );
      for (const { code, stderr } of runs) {
        codes[code] = (codes[code] ?? 0) + 1;
        if (code !== 7) printed += stderr;
      }
    }
    assert.deepEqual(codes, { 7: RUNS }, `with ${threads} threads, the others printed:\n${printed}`);
  }
});
