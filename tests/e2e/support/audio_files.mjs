// Audio files that the import and decoding tests make with the ffmpeg command and read back.

import { execFileSync } from "node:child_process";
import fs from "node:fs";

export function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

/** 1.5 s of two different tones in 16-bit PCM, so that swapped or mixed channels show. */
export function writeTwoTones(file, rate) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${rate}:duration=1.5`,
    "-f", "lavfi", "-i", `sine=frequency=660:sample_rate=${rate}:duration=1.5`,
    "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "pcm_s16le", file);
}

/** The first `count` samples of a 16-bit PCM WAV file, read by hand. */
export function readPcm16(file, count) {
  const bytes = fs.readFileSync(file);
  const data = bytes.indexOf("data") + 8;
  const samples = new Float32Array(count);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(data + 2 * i) / 32768;
  return samples;
}
