// Start at login as the XDG autostart entry, or on Windows the Run value: its command line, its
// entry, reading it back, and its removal by the uninstall hook.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { built, HELPER, nativePath, ON_WINDOWS, onTheRunValue, temporaryFolder, User } from "./support/program.mjs";

const TOOL = built("tests/start_at_login");

test("registers the helper's own command line and reads it back", { skip: ON_WINDOWS }, () => {
  const user = new User();
  const run = (...args) => execFileSync(TOOL, args, { env: user.env, encoding: "utf8" }).trim();
  const program = "/opt/Norva helper/norva-helper";
  const args = ["--port", "48000", "--app-url", "https://x.invalid/a b?c=$HOME&d=100%", ""];

  assert.equal(
    run("line", program, ...args),
    String.raw`"/opt/Norva helper/norva-helper" --port 48000 --app-url "https://x.invalid/a b?c=\$HOME&d=100%%" ""`,
  );
  assert.equal(run("is-set", program, ...args), "false");
  run("set", program, ...args);
  const entry = fs.readFileSync(path.join(user.home, "autostart", "norva-helper.desktop"), "utf8");
  assert.match(entry, /^\[Desktop Entry\]\nType=Application\n/);
  // The string escapes of the entry double the backslash of the Exec line's own quoting.
  assert.ok(entry.includes(String.raw`--app-url "https://x.invalid/a b?c=\\$HOME&d=100%%" ""` + "\n"), entry);
  assert.equal(run("is-set", program, ...args), "true");
  assert.equal(run("is-set", program, "--port", "48001"), "false", "other arguments are another setting");

  run("unset");
  assert.equal(run("is-set", program, ...args), "false");
  run("unset");
});

test("the uninstall hook removes this program's entry and logs it only in the user's data", { skip: ON_WINDOWS }, async () => {
  const user = new User();
  const run = (...args) => execFileSync(TOOL, args, { env: user.env, encoding: "utf8" }).trim();
  const program = fs.realpathSync(HELPER);
  run("set", program, "--port", "48000");

  const unknown = await user.run(["--hook", "reinstall", "1.0.0"]);
  assert.equal(unknown.code, 1, unknown.stderr);
  assert.match(unknown.stderr, / unknown hook reinstall\n/);
  assert.equal(run("is-set", program, "--port", "48000"), "true");

  const removed = await user.run(["--hook", "uninstall", "1.0.0"]);
  assert.equal(removed.code, 0, removed.stderr);
  assert.equal(run("is-set", program, "--port", "48000"), "false");
  assert.match(user.log, /\] uninstall: start with Windows removed\n$/);

  // An entry that is there but cannot be read is reported and left alone.
  const entry = path.join(user.home, "autostart", "norva-helper.desktop");
  fs.mkdirSync(entry);
  const unreadable = await user.run(["--hook", "uninstall", "1.0.0"]);
  assert.equal(unreadable.code, 0, unreadable.stderr);
  assert.match(user.log, /\] uninstall: cannot remove start with Windows: .+\n$/);
  assert.ok(fs.statSync(entry).isDirectory());

  // Without a data folder of the user's own the lines go to standard error only: the temporary
  // folder holds the instance lock, but no log.
  const temporary = temporaryFolder();
  const homeless = new User({ HOME: "", XDG_DATA_HOME: "", TMPDIR: temporary });
  const alone = await homeless.run(["--hook", "uninstall", "1.0.0"]);
  assert.equal(alone.code, 0, alone.stderr);
  assert.ok(fs.existsSync(path.join(temporary, "norva", "helper.lock")));
  assert.ok(!fs.existsSync(path.join(temporary, "norva", "logs")), "no log folder in the temporary folder");
});

test("registers the helper's own command line as the Run value and reads it back", { skip: !ON_WINDOWS }, () => onTheRunValue(() => {
  const user = new User();
  const run = (...args) =>
    execFileSync("wine", [TOOL, ...args], { env: user.env, encoding: "utf8" }).trim();
  const runValue = () => {
    const query = spawnSync("wine", ["reg", "query", String.raw`HKCU\Software\Microsoft\Windows\CurrentVersion\Run`,
      "/v", "NorvaHelper"], { env: user.env, encoding: "utf8" });
    return /REG_SZ\s+(.*?)\r?\n/.exec(query.stdout)?.[1] ?? null;
  };
  const program = "C:\\Program Files\\Norva\\norva-helper.exe";
  // A trailing backslash is doubled inside quotes only, one before a quote escaped with the quote.
  const args = ["--port", "48000", "--app-url", "https://x.invalid/a b?c=%HOME%", "", "my dir\\",
    'a\\"b', "c:\\plain\\"];
  const line = '"C:\\Program Files\\Norva\\norva-helper.exe" --port 48000 --app-url ' +
    '"https://x.invalid/a b?c=%HOME%" "" "my dir\\\\" "a\\\\\\"b" c:\\plain\\';

  run("unset");
  assert.equal(run("line", program, ...args), line);
  assert.equal(run("is-set", program, ...args), "false");
  run("set", program, ...args);
  assert.equal(runValue(), line);
  assert.equal(run("is-set", program, ...args), "true");
  assert.equal(run("is-set", program, "--port", "48001"), "false", "other arguments are another setting");

  run("unset");
  assert.equal(runValue(), null);
  assert.equal(run("is-set", program, ...args), "false");
  run("unset");
}));

test("the uninstall hook removes this program's Run value and leaves one it cannot read", { skip: !ON_WINDOWS }, () => onTheRunValue(async () => {
  const user = new User();
  const wine = (...args) => spawnSync("wine", args, { env: user.env, encoding: "utf8" });
  const key = String.raw`HKCU\Software\Microsoft\Windows\CurrentVersion\Run`;
  const run = (...args) => wine(TOOL, ...args).stdout.trim();
  run("set", nativePath(HELPER), "--port", "48000");

  const removed = await user.run(["--hook", "uninstall", "1.0.0"]);
  assert.equal(removed.code, 0, removed.stderr);
  assert.equal(run("is-set", nativePath(HELPER), "--port", "48000"), "false");
  assert.match(user.log, /\] uninstall: start with Windows removed\n$/);

  // A value that is no text is reported and left alone. On a loaded machine `reg` may fail to
  // start: it is run again until the value is there.
  const dword = () => /REG_DWORD/.test(wine("reg", "query", key, "/v", "NorvaHelper").stdout ?? "");
  for (let tries = 0; !dword() && tries < 5; tries++) {
    const added = wine("reg", "add", key, "/v", "NorvaHelper", "/t", "REG_DWORD", "/d", "1", "/f");
    if (added.status !== 0) await sleep(500);
  }
  assert.ok(dword(), "the value that is no text was written");
  const unreadable = await user.run(["--hook", "uninstall", "1.0.0"]);
  assert.equal(unreadable.code, 0, unreadable.stderr);
  assert.match(user.log, /\] uninstall: cannot remove start with Windows: .+\n$/);
  assert.match(wine("reg", "query", key, "/v", "NorvaHelper").stdout, /REG_DWORD/);
  run("unset");
}));
