// A test file whose first test fails and leaves a program, a server and a timer behind, for the
// test of the end-to-end support: the second test finds the program ended.

import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import test from "node:test";

import { Process } from "./program.mjs";

let left;

test("fails and leaves a program, a server and a timer", async () => {
  left = new Process("sleep", ["600"]);
  fs.writeFileSync(process.env.LEFT_PROGRAM_FILE, String(left.child.pid));
  net.createServer().listen(0, "127.0.0.1");
  setInterval(() => {}, 1000);
  assert.fail("as it must");
});

test("finds the failed test's program ended", async () => {
  assert.notEqual(await left.exited, undefined);
  assert.throws(() => process.kill(left.child.pid, 0), { code: "ESRCH" });
});
