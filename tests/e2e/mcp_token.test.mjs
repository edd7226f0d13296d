// The mcp-token mode and the token files behind it.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { built, HELPER, nativePath, ON_WINDOWS, temporaryFolder, User } from "./support/program.mjs";

async function printedToken(user) {
  const { code, stdout, stderr } = await user.run(["mcp-token"]);
  assert.equal(code, 0, stderr);
  return stdout.match(/^MCP token: (\w+)\n/)[1];
}

function writeToken(user, contents) {
  fs.mkdirSync(user.dataFolder, { recursive: true });
  fs.writeFileSync(path.join(user.dataFolder, "mcp-token"), contents);
}

test("prints the same token and set-up lines each time", async () => {
  const user = new User();
  const first = await user.run(["mcp-token"]);
  const token = user.read("mcp-token");
  assert.match(token, /^[0-9a-f]{32}$/);

  const program = ON_WINDOWS ? `"${nativePath(HELPER)}"` : `'${HELPER}'`;
  assert.deepEqual(first.stdout.split("\n"), [
    `MCP token: ${token}`,
    `(kept in ${nativePath(path.join(user.dataFolder, "mcp-token"))})`,
    "",
    "Connect Claude Code over stdio (the helper must be running):",
    `  claude mcp add norva -- ${program} mcp`,
    "or over HTTP:",
    "  claude mcp add --transport http norva http://127.0.0.1:47800/mcp" +
      ` --header "Authorization: Bearer ${token}"`,
    "",
  ]);
  assert.equal((await user.run(["mcp-token", "ignored"])).stdout, first.stdout);
});

test("keeps a hand-written token", async () => {
  const user = new User();
  writeToken(user, `\u00a0${"AB".repeat(16)}\r\n`);
  assert.equal(await printedToken(user), "AB".repeat(16));
});

test("processes that replace a missing or invalid token at once print the same one", async () => {
  for (const contents of [undefined, "a".repeat(31), `${"a".repeat(31)}g`]) {
    const user = new User();
    if (contents) writeToken(user, contents);
    const tokens = await Promise.all(Array.from({ length: 6 }, () => printedToken(user)));
    assert.match(tokens[0], /^[0-9a-f]{32}$/);
    assert.deepEqual(new Set(tokens), new Set([user.read("mcp-token")]));
  }
});

test("exits with 1 when the token cannot be stored", async () => {
  const user = new User();
  fs.writeFileSync(user.dataFolder, "a file in the folder's place");
  const { code, stderr } = await user.run(["mcp-token"]);
  assert.equal(code, 1);
  assert.match(stderr, /^cannot store the MCP token in .*norva: ./);
});

if (ON_WINDOWS) {
  test("a console on another code page shows the non-ASCII paths as a pipe gets them", async () => {
    const program = path.join(temporaryFolder(), "Zo\u00e9", "norva-helper.exe");
    fs.mkdirSync(path.dirname(program));
    fs.copyFileSync(HELPER, program);
    const user = new User();
    const piped = await user.run(["mcp-token"], { program });
    assert.equal(piped.code, 0, piped.stderr);
    assert.match(piped.stdout, /Zo\u00e9\\norva-helper\.exe" mcp\n/);

    const shown = await user.run([nativePath(program), "mcp-token"], { program: built("tests/console_text") });
    assert.equal(shown.code, 0, shown.stderr);
    assert.equal(shown.stdout.trimEnd(), piped.stdout.trimEnd());
  });
}

if (!ON_WINDOWS) {
  test("exits with 1 when it cannot write its output", async () => {
    const stdio = ["ignore", fs.openSync("/dev/full", "w"), "ignore"];
    assert.equal((await new User().run(["mcp-token"], { stdio })).code, 1);
  });

  test("only the user can read the token", async () => {
    const user = new User();
    await printedToken(user);
    const mode = (name) => fs.statSync(path.join(user.dataFolder, name)).mode & 0o777;
    assert.deepEqual([mode("."), mode("mcp-token")], [0o700, 0o600]);
  });

  test("refuses a link planted in the shared temporary folder", async () => {
    const [shared, target] = [temporaryFolder(), temporaryFolder()];
    fs.chmodSync(shared, 0o1777);
    fs.symlinkSync(target, path.join(shared, "norva"));
    const homeless = new User({ HOME: "", XDG_DATA_HOME: "", TMPDIR: shared });
    assert.equal((await homeless.run(["mcp-token"])).code, 1);
    assert.deepEqual(fs.readdirSync(target), []);
  });

  test("the shell reads the printed program path as it is", async () => {
    const program = path.join(temporaryFolder(), "it's $HOME `id`");
    fs.copyFileSync(HELPER, program);
    const { stdout } = await new User().run(["mcp-token"], { program });
    const quoted = stdout.match(/ -- (.*) mcp\n/)[1];
    assert.equal(execFileSync("sh", ["-c", `printf %s ${quoted}`], { encoding: "utf8" }), program);
  });
}
