#!/usr/bin/env node
// A second client, tuf-js, run on the same repository as the client under test so that a
// fixture the reference client disagrees with shows at once:
//
//   node check.js SERVED_DIR CLIENT_DIR SEED_ROOT [TARGET_PATH...]
//
// CLIENT_DIR keeps tuf-js's trusted metadata between runs (seeded from SEED_ROOT) and its
// downloads. Prints one line of JSON: {"ok": true} or {"ok": false, "error": "..."}.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');
const { Updater, BaseFetcher } = require('tuf-js');
const { DownloadHTTPError } = require('tuf-js/dist/error');

const [served, clientDir, seed, ...targets] = process.argv.slice(2);
const BASE = 'https://repository.test';

// Reads the served folder directly: the verdict depends on the files, not on the transport.
class FolderFetcher extends BaseFetcher {
  async fetch(url) {
    const relative = decodeURIComponent(new URL(url).pathname);
    const file = path.join(served, relative);
    if (!file.startsWith(path.resolve(served) + path.sep) || !fs.existsSync(file)) {
      throw new DownloadHTTPError('not found', 404);
    }
    return Readable.toWeb(fs.createReadStream(file));
  }
}

async function main() {
  const metadataDir = path.join(clientDir, 'metadata');
  fs.mkdirSync(metadataDir, { recursive: true });
  fs.mkdirSync(path.join(clientDir, 'targets'), { recursive: true });
  if (!fs.existsSync(path.join(metadataDir, 'root.json'))) {
    fs.copyFileSync(seed, path.join(metadataDir, 'root.json'));
  }
  const updater = new Updater({
    metadataDir, metadataBaseUrl: `${BASE}/metadata`,
    targetDir: path.join(clientDir, 'targets'), targetBaseUrl: `${BASE}/targets`,
    fetcher: new FolderFetcher(),
  });
  await updater.refresh();
  for (const target of targets) {
    const info = await updater.getTargetInfo(target);
    if (!info) throw new Error(`unknown target ${target}`);
    const local = path.join(clientDir, 'targets', `${Date.now()}-${Math.random()}`);
    await updater.downloadTarget(info, local);
  }
}

main().then(
  () => console.log(JSON.stringify({ ok: true })),
  (e) => console.log(JSON.stringify({ ok: false, error: `${e.name}: ${e.message}` })));
