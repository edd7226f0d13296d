// Start at login as the XDG autostart entry: its command line, its file, and reading it back.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { built, ON_WINDOWS, User } from "./support/program.mjs";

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
