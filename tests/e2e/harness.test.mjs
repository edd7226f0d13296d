// The end-to-end support itself: a wait that ends with the program it waits on, window searches
// that outlive windows closing under them, and a failed test that ends its file at once, with its
// programs.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { keysTo, Process, ROOT, shownWindow, temporaryFolder, waitFor } from "./support/program.mjs";

test("a wait ends when its program does, and says how it ended", async () => {
  for (const [script, outcome] of [
    ["console.error('Pairing code: 1234 5678')", { value: "Pairing code" }],
    ["console.error('cannot listen'); process.exit(3)", { error: /ended \(3\) before the pairing code; it printed:\ncannot listen$/ }],
  ]) {
    const program = new Process(process.execPath, ["-e", script]);
    const started = Date.now();
    const waiting = waitFor("the pairing code", () => /Pairing code/.exec(program.stderr)?.[0], 20_000, { program });
    if (outcome.error) await assert.rejects(waiting, outcome.error);
    else assert.equal(await waiting, outcome.value);
    assert.ok(Date.now() - started < 10_000, `the wait took ${Date.now() - started} ms`);
  }
});

test("a window that closes during a search or before its focus is looked for again", async () => {
  // Plays xdotool on a display where each window found first closes at once: the first search
  // meets it closing, and the window of the second is gone before it takes the focus.
  const folder = temporaryFolder();
  const calls = path.join(folder, "calls");
  fs.writeFileSync(path.join(folder, "xdotool"), `#!/bin/sh
echo "$*" >>"${calls}"
searches=$(grep -c '^search' "${calls}")
case "$1:$searches" in
  search:1) echo "X Error of failed request:  BadWindow (invalid Window parameter)" >&2; exit 1 ;;
  search:*) echo "4$searches"; exit 0 ;;
  windowfocus:*) [ "$3" != 42 ] || { echo "X Error of failed request:  BadWindow" >&2; exit 1; } ;;
esac
`, { mode: 0o755 });
  const path_ = process.env.PATH;
  process.env.PATH = `${folder}:${path_}`;
  try {
    await keysTo("^Norva$", ["Return"]);
  } finally {
    process.env.PATH = path_;
  }
  assert.deepEqual(fs.readFileSync(calls, "utf8").trim().split("\n"), [
    "search --onlyvisible --name ^Norva$",
    "search --onlyvisible --name ^Norva$",
    "windowfocus --sync 42",
    "search --onlyvisible --name ^Norva$",
    "windowfocus --sync 43",
    "key Return",
  ]);
});

test("a search that failed says nothing of whether a window shows: only one that found none does", async () => {
  // Plays xdotool on a display where another window closes under the first two searches, the
  // dialog looked for still shows at the third, and it has gone at the fourth.
  const folder = temporaryFolder();
  const calls = path.join(folder, "calls");
  fs.writeFileSync(path.join(folder, "xdotool"), `#!/bin/sh
echo "$*" >>"${calls}"
case $(wc -l <"${calls}") in
  1 | 2) echo "X Error of failed request:  BadWindow (invalid Window parameter)" >&2; exit 1 ;;
  3) echo 42 ;;
  *) exit 1 ;;
esac
`, { mode: 0o755 });
  const path_ = process.env.PATH;
  process.env.PATH = `${folder}:${path_}`;
  try {
    assert.equal(await shownWindow("^Norva: choose"), "42");
    assert.equal(await shownWindow("^Norva: choose"), false);
  } finally {
    process.env.PATH = path_;
  }
  assert.equal(fs.readFileSync(calls, "utf8").trim().split("\n").length, 4);
});

test("a failed test ends its file at once and takes its programs with it", async () => {
  const pidFile = path.join(temporaryFolder(), "left");
  const env = { ...process.env, LEFT_PROGRAM_FILE: pidFile };
  // The file runs under a test runner of its own, as ./dev runs each file.
  delete env.NODE_TEST_CONTEXT;
  const runner = new Process(process.execPath,
    ["--test", "--test-reporter=tap", path.join(ROOT, "tests/e2e/support/failing_file.mjs")], { env });
  const started = Date.now();
  await waitFor("the failed file's end", () => runner.ended !== null, 20_000);
  assert.equal(runner.ended, 1, runner.stdout);
  assert.match(runner.stdout, /^# pass 1\n# fail 1\n/m);
  assert.ok(Date.now() - started < 15_000, `the file took ${Date.now() - started} ms`);
  assert.throws(() => process.kill(Number(fs.readFileSync(pidFile, "utf8")), 0), { code: "ESRCH" });
});
