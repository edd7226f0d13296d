// An installed helper and the HTTPS feed it updates from: a folder with the built programs and
// install.json, and a loopback server with a certificate made for the test, that serves
// releases.<channel>.json of the stable and beta feeds and the package files.

import { execFileSync } from "node:child_process";
import { once } from "node:events";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { built, EXE, HELPER, ON_WINDOWS, temporaryFolder } from "./program.mjs";

export const CHANNEL = ON_WINDOWS ? "windows-x64" : "linux-x64";

/** A folder that the setup program could have made, at `version`. */
export function install(version) {
  const root = path.join(temporaryFolder(), "Norva helper");
  fs.mkdirSync(path.join(root, "packages"), { recursive: true });
  fs.copyFileSync(HELPER, path.join(root, "norva-helper" + EXE));
  fs.copyFileSync(built("bin/norva-update"), path.join(root, "norva-update" + EXE));
  fs.writeFileSync(
    path.join(root, "install.json"),
    JSON.stringify({ id: "NorvaHelper", version, channel: CHANNEL }),
  );
  return {
    root,
    helper: path.join(root, "norva-helper" + EXE),
    get version() {
      return JSON.parse(fs.readFileSync(path.join(root, "install.json"), "utf8")).version;
    },
    packages: () => fs.readdirSync(path.join(root, "packages")).sort(),
  };
}

export function sha256(bytes) {
  return crypto.createHash("sha256").update(bytes).digest("hex");
}

/** A feed entry for `bytes`, with the fields that `changes` replaces. */
export function release(version, bytes, changes = {}) {
  return {
    PackageId: "NorvaHelper",
    Version: version,
    Type: "full",
    FileName: `norva-helper-${version}-full.nupkg`,
    SHA256: sha256(bytes),
    Size: bytes.length,
    ...changes,
  };
}

export class Feed {
  /** releases: { stable: [entry], beta: [entry] }; files: name -> bytes. */
  releases = { stable: [], beta: [] };
  files = new Map();
  requests = [];
  // Each package goes out in this many pieces, a moment apart, so that its progress can be seen.
  pieces = 1;
  pauseMs = 0;

  static async start() {
    const feed = new Feed();
    const folder = temporaryFolder();
    feed.certificate = path.join(folder, "feed.pem");
    const key = path.join(folder, "feed.key");
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", feed.certificate,
    ], { stdio: "ignore" });
    feed.server = https.createServer(
      // Wine's secure channel speaks up to TLS 1.2.
      { key: fs.readFileSync(key), cert: fs.readFileSync(feed.certificate), maxVersion: "TLSv1.2" },
      (request, response) => feed.answer(request, response),
    );
    feed.server.listen(0, "127.0.0.1");
    await once(feed.server, "listening");
    // Wine's HTTP client matches only host names against a certificate.
    const host = ON_WINDOWS ? "localhost" : "127.0.0.1";
    feed.base = `https://${host}:${feed.server.address().port}/helper`;
    return feed;
  }

  /** What the helper needs to trust this feed; under Wine the store of trustInWine is used. */
  get env() {
    return ON_WINDOWS ? { NORVA_UPDATE_URL: this.base }
      : { NORVA_UPDATE_URL: this.base, NORVA_UPDATE_CA_FILE: this.certificate };
  }

  async answer(request, response) {
    this.requests.push(request.url);
    const feedPath = request.url.match(/^\/helper\/(stable|beta)\/releases\.(.+)\.json$/);
    if (feedPath && feedPath[2] === CHANNEL && this.releases[feedPath[1]]) {
      response.end(JSON.stringify({ Assets: this.releases[feedPath[1]] }));
      return;
    }
    const file = request.url.match(/^\/helper\/packages\/(.+)$/);
    const bytes = file && this.files.get(file[1]);
    if (!bytes) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Length": bytes.length });
    const step = Math.ceil(bytes.length / this.pieces);
    for (let start = 0; start < bytes.length; start += step) {
      response.write(bytes.subarray(start, start + step));
      if (this.pauseMs) await sleep(this.pauseMs);
    }
    response.end();
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

/** The processes that run `program`, which only this test started. */
export function processesOf(program) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === program) found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

const USER_ROOTS = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates";

/**
 * Trusts the feed's certificate in the Wine user's own root store, as a user would import it:
 * a registry store holds each certificate as its serialized form under its SHA-1 thumbprint.
 * Returns what takes it out again.
 */
export function trustInWine(certificateFile, env = process.env) {
  const certificate = new crypto.X509Certificate(fs.readFileSync(certificateFile));
  const thumbprint = certificate.fingerprint.replaceAll(":", "");
  const header = Buffer.alloc(12);
  header.writeUInt32LE(32, 0); // the certificate's own property
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(certificate.raw.length, 8);
  const blob = Buffer.concat([header, certificate.raw]).toString("hex");
  const key = `${USER_ROOTS}\\${thumbprint}`;
  execFileSync("wine", ["reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob, "/f"], {
    env,
    stdio: "ignore",
  });
  return () => execFileSync("wine", ["reg", "delete", key, "/f"], { env, stdio: "ignore" });
}

/**
 * The Wine processes whose command line names `folder`, which only this test made. A process that
 * Wine started spells the path its own way, so the folder is known by the temporary folder's name,
 * which no other test's installation has, and by its own.
 */
export function wineProcessesIn(folder) {
  const found = [];
  const names = [path.basename(path.dirname(folder)), path.basename(folder)];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (names.every((name) => command.includes(name))) found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}
