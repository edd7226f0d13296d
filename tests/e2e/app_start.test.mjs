// Helper mode from start to Quit: one helper per port, SIGTERM as Quit, and a failed start that
// shows its error and exits with 1.

import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { once } from "node:events";
import test from "node:test";

import { freePort, ON_WINDOWS, User, waitFor } from "./support/program.mjs";
import { SoundServer } from "./support/sound.mjs";

test("a second start finds the first, and SIGTERM quits", { skip: ON_WINDOWS }, async () => {
  const sound = await SoundServer.start();
  const user = new User(sound.env);
  const port = await freePort();
  const first = user.start(["--port", String(port)]);
  await waitFor("the output", () => first.stderr.includes("audio output: "));
  assert.match(first.stderr, /^Pairing code: \d{4} \d{4}$/m);
  assert.doesNotMatch(user.log, /Pairing code/, "the code stays out of the log file");

  const second = await user.run(["--port", String(port)]);
  assert.equal(second.code, 0, second.stderr);
  assert.match(user.log, new RegExp(`a Norva helper already runs on port ${port}: opening Norva\n`));

  assert.equal(await first.stop("SIGTERM"), 0);
  assert.match(user.log, /terminated: quitting\n.*\] stopped\n$/s);
  await sound.stop();
});

test("a start that fails shows why and exits with 1", { skip: ON_WINDOWS }, async () => {
  const user = new User({ LANG: "fr_FR.UTF-8" });
  const bad = await user.run(["--port", "0"]);
  assert.equal(bad.code, 1);
  assert.ok(
    bad.stderr.includes(
      "Le helper Norva n\u2019a pas pu d\u00e9marrer.\n\n--port needs a number above 0\n" +
        "usage: norva-helper [--port 47800] [--allow-origin <origin>]... [--app-url <url>]\n\n",
    ),
    bad.stderr,
  );

  // A port that another program holds, which answers nothing: the probe gives up after 8 s.
  const other = net.createServer((socket) => socket.destroy()).listen(0, "127.0.0.1");
  await once(other, "listening");
  const { port } = other.address();
  const taken = await user.run(["--port", String(port)]);
  other.close();
  assert.equal(taken.code, 1);
  assert.ok(taken.stderr.includes(`\n\nport ${port} is used by another program\n\n`), taken.stderr);
  assert.doesNotMatch(user.log, /claimed/, "the log was not rotated for it");
});

test("a start keeps a log of 1 MiB and moves aside a longer one", { skip: ON_WINDOWS }, async () => {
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

    const helper = user.start(["--port", String(await freePort())]);
    await waitFor("the claim", () => user.log.includes("] claimed 127.0.0.1:"));
    assert.equal(await helper.stop("SIGTERM"), 0);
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
