#!/usr/bin/env node
// Makes a release: copies the built helper into <site>/packages under its release name and adds its
// entry, with its size and SHA-256, to <site>/<stable|beta>/releases.<channel>.json.
// usage: installer/release.mjs <helper executable> <version> <windows-x64|linux-x64> <site folder>
// A version with a pre-release part (1.2.0-beta.1) goes to the beta feed.

import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const [program, version, channel, site] = process.argv.slice(2);
const SEMVER = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$/;
if (!program || !SEMVER.test(version ?? "") || !/^[a-z0-9_-]+$/.test(channel ?? "") || !site) {
  console.error("usage: release.mjs <helper executable> <version> <channel> <site folder>");
  process.exit(2);
}

const bytes = fs.readFileSync(program);
const fileName = `norva-helper-${version.replace("+", "_")}-${channel}-full.pkg`;
const feedName = /^[^+]*-/.test(version) ? "beta" : "stable";
const feedFile = path.join(site, feedName, `releases.${channel}.json`);

fs.mkdirSync(path.join(site, "packages"), { recursive: true });
fs.mkdirSync(path.dirname(feedFile), { recursive: true });
fs.writeFileSync(path.join(site, "packages", fileName), bytes);

const feed = fs.existsSync(feedFile) ? JSON.parse(fs.readFileSync(feedFile, "utf8")) : { Assets: [] };
feed.Assets = feed.Assets.filter((entry) => entry.FileName !== fileName);
feed.Assets.push({
  PackageId: "NorvaHelper",
  Version: version,
  Type: "full",
  FileName: fileName,
  SHA256: crypto.createHash("sha256").update(bytes).digest("hex"),
  Size: bytes.length,
});
fs.writeFileSync(feedFile, JSON.stringify(feed, null, 2) + "\n");
console.log(`${feedFile}: ${version} as packages/${fileName}, ${bytes.length} bytes`);
