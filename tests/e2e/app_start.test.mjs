// Helper mode from start to Quit: one helper per port, SIGTERM (WM_QUIT on Windows) as Quit, and a
// failed start that shows its error and exits with 1.

import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { once } from "node:events";
import test from "node:test";

import {
  built, freePort, frenchEnv, keysTo, nativePath, ON_WINDOWS, onTheDisplay, User, waitFor,
} from "./support/program.mjs";
import { SoundServer } from "./support/sound.mjs";

// What the log says last when the helper is asked to quit.
const QUIT_LOG = ON_WINDOWS ? /\] tray icon shown\n.*\] stopped\n$/s : /terminated: quitting\n.*\] stopped\n$/s;

/**
 * Starts a helper that must fail and gives its exit code, what it printed and, under Wine, the text
 * of the error box that it shows on the tests' display, which a key then closes.
 */
async function failedStart(user, args) {
  if (!ON_WINDOWS) {
    const { code, stderr } = await user.run(args);
    return { code, stderr };
  }
  return onTheDisplay(async () => {
    const running = user.start(args);
    // Its text control spells each line end of the text as CR LF.
    const box = await waitFor("the error box", async () =>
      (await user.run(["Norva"], { program: built("tests/box_text") })).stdout.replaceAll("\r\n", "\n"),
    undefined, { program: running });
    await keysTo("^Norva$", ["Return"], { program: running });
    return { code: await running.exited, stderr: running.stderr, box };
  });
}

test("a second start finds the first, and a quit ends it with 0", async () => {
  const sound = await SoundServer.start();
  const user = new User(sound.env);
  const port = await freePort();
  const first = user.start(["--port", String(port)]);
  await waitFor("the output", () => first.stderr.includes("audio output: "), undefined, { program: first });
  assert.match(first.stderr, /^Pairing code: \d{4} \d{4}$/m);
  assert.doesNotMatch(user.log, /Pairing code/, "the code stays out of the log file");

  const second = await user.run(["--port", String(port)]);
  assert.equal(second.code, 0, second.stderr);
  assert.match(user.log, new RegExp(`a Norva helper already runs on port ${port}: opening Norva\n`));

  assert.equal(await user.quit(first, port), 0);
  assert.match(user.log, QUIT_LOG);
  await sound.stop();
});

test("a start that fails shows why and exits with 1", async () => {
  const user = new User(frenchEnv());
  const bad = await failedStart(user, ["--port", "0"]);
  assert.equal(bad.code, 1);
  const usage = "--port needs a number above 0\n" +
    "usage: norva-helper [--port 47800] [--allow-origin <origin>]... [--app-url <url>]\n";
  const french = "Le helper Norva n\u2019a pas pu d\u00e9marrer.";
  if (ON_WINDOWS) {
    // The box, not the missing console, tells the user; the reason is logged.
    const log = nativePath(path.join(user.dataFolder, "logs", "helper.log"));
    assert.equal(bad.box, `${french}\n\n${usage}\n${log}`);
    assert.ok(bad.stderr.includes(`] ${usage}`), bad.stderr);
  } else {
    assert.ok(bad.stderr.includes(`${french}\n\n${usage}\n`), bad.stderr);
  }

  // A port that another program holds, which answers nothing: the probe gives up after 8 s.
  const other = net.createServer((socket) => socket.destroy()).listen(0, "127.0.0.1");
  await once(other, "listening");
  const { port } = other.address();
  const taken = await failedStart(user, ["--port", String(port)]).finally(() => other.close());
  assert.equal(taken.code, 1);
  assert.ok((ON_WINDOWS ? taken.box : taken.stderr).includes(`\n\nport ${port} is used by another program\n\n`),
    taken.box ?? taken.stderr);
  assert.doesNotMatch(user.log, /claimed/, "the log was not rotated for it");
});

test("a start keeps a log of 1 MiB and moves aside a longer one", async () => {
  const sound = await SoundServer.start();
  for (const [size, rotated] of [
    [1_048_576, false],
    [1_048_577, true],
  ]) {
    const user = new User(sound.env);
    const logs = path.join(user.dataFolder, "logs");
    fs.mkdirSync(logs, { recursive: true });
    fs.writeFileSync(path.join(logs, "helper.log"), "x".repeat(size));
    fs.writeFileSync(path.join(logs, "helper.old.log"), "an older generation");

    const port = await freePort();
    const helper = user.start(["--port", String(port)]);
    await waitFor("the claim", () => user.log.includes("] claimed 127.0.0.1:"), undefined, { program: helper });
    assert.equal(await user.quit(helper, port), 0);
    const old = fs.readFileSync(path.join(logs, "helper.old.log"), "utf8");
    if (rotated) {
      assert.equal(old.length, size, "the long log became the older generation");
      assert.match(user.log, /^\[\d+\] claimed 127\.0\.0\.1:\d+\n/);
    } else {
      assert.equal(old, "an older generation");
      assert.ok(user.log.startsWith("x".repeat(size) + "["), "appended to");
    }
  }
  await sound.stop();
});
